#pragma once

// Enumerations and return codes of the TLS socket API.

#include <cstdint>

namespace qzg::tls {

enum SecurityLevel : std::int32_t {
    SECURITYLEVEL_AUTHENTIC = 0,
    SECURITYLEVEL_CONFIDENTIAL = 1,
};

enum SocketType : std::int32_t {
    SOCKETTYPE_STREAM = 0,
    SOCKETTYPE_DATAGRAM = 1,
};

enum TLSSessionStatus : std::int32_t {
    TLSSESSION_SECURED = 0,
    TLSSESSION_UNSECURED = 1,
    TLSSESSION_BROKEN = 2,
    TLSSESSION_CLOSED = 3,
};

enum TLSDropStatus : std::int32_t {
    TLSDROP_SECURED = 0,
    TLSDROP_DROPPED = 1,
    TLSDROP_REQUESTED = 2,
    TLSDROP_SEND_LOCKED = 3,
    TLSDROP_PERFORMED = 4,
};

enum TLSReturnCodes : std::int32_t {
    TLSRC_SUCCESS = 0,
    TLSRC_INIT_FAILED = 1,
    TLSRC_CHANNEL_FAILED = 2,
    TLSRC_ACCEPT_FAILED = 3,
    TLSRC_OPERATION_FAILED = 8,
    TLSRC_NO_DATA = 9,
    TLSRC_READ_CLOSED = 11,
    TLSRC_WRITE_CLOSED = 12,
    TLSRC_INVALID_ADDRESS = 1000,
    TLSRC_DROP_NOT_POSSIBLE = 1001,
    TLSRC_DROP_FAILED = 1002,
    TLSRC_HANDSHAKE_FAILED = 2040,
    TLSRC_INVALID_PARAMETER = 2047,
    TLSRC_CERT_ISSUER_NOT_FOUND = 2048,
    TLSRC_CHANNEL_ERROR = 2051,
    TLSRC_CERT_STORE_UNAVAILABLE = 3001,
    TLSRC_NO_CERTS_FOR_CERT_SET = 3003,
    TLSRC_UNSUPPORTED = -1000,
};

// The accepted window of the system time for certificate sessions.
struct TimeCheckTime {
    std::int64_t startTime; // seconds since the epoch; 0 switches the check off
    std::int32_t windowSeconds;
};

} // namespace qzg::tls
