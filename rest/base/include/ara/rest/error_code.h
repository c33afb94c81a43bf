#pragma once

// Status values of the REST stack as std::error_code values of four
// categories. The numeric ranges do not overlap, so a value alone tells its
// category; every category still answers any value ("Unrecognized error"
// for one that is not its own).

#include <cstdint>
#include <string>
#include <system_error>

namespace ara::rest {

enum class GenericErrorCode : std::int32_t {
    kApplicationError = 1,
    kInvalidArgument = 2,
    kRequestCanceled = 3,
    kConfigurationError = 4,
    kCompressionError = 5,
    kUnknownError = 999,
};

enum class NetworkErrorCode : std::int32_t {
    kNotReachable = 1000,
    kTimeout = 1001,
    kConnectionClosed = 1002,
    kUnsupportedRequestMethod = 1003,
    kWebsocketConnectionError = 1004,
    kInvalidContentLength = 1005,
    kEndpointStopped = 1006,
    kRequestRejected = 1007,
    kMethodNotAllowed = 1008,
    kBadMessage = 1009,
    kWebsocketConnectionLimit = 1010,
    kWebsocketParseError = 1011,
    kUnknownNetworkError = 1999,
};

enum class SerializationErrorCode : std::int32_t {
    kSerializerNotFound = 2000,
    kSerializationFailed = 2001,
    kDeserializationFailed = 2002,
};

enum class CryptoErrorCode : std::int32_t {
    kUnavailable = 3000,
    kDecryptionFailed = 3001,
    kEncryptionFailed = 3002,
    kInvalidCertificate = 3003,
    kInvalidCaCertificate = 3004,
    kInvalidMessage = 3005,
    kProtocolError = 3006,
    kUnspecifiedCryptoError = 3999,
};

class GenericErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

class NetworkErrorCategory : public GenericErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

class CryptoErrorCategory : public GenericErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

class SerializationErrorCategory : public GenericErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

// The one instance of each category in the process (std::error_code
// compares categories by address).
const std::error_category& generic_error_category() noexcept;
const std::error_category& network_error_category() noexcept;
const std::error_category& crypto_error_category() noexcept;
const std::error_category& serialization_error_category() noexcept;

std::error_code make_error_code(GenericErrorCode code) noexcept;
std::error_code make_error_code(NetworkErrorCode code) noexcept;
std::error_code make_error_code(CryptoErrorCode code) noexcept;
std::error_code make_error_code(SerializationErrorCode code) noexcept;

} // namespace ara::rest

template <>
struct std::is_error_code_enum<ara::rest::GenericErrorCode> : std::true_type {};
template <>
struct std::is_error_code_enum<ara::rest::NetworkErrorCode> : std::true_type {};
template <>
struct std::is_error_code_enum<ara::rest::CryptoErrorCode> : std::true_type {};
template <>
struct std::is_error_code_enum<ara::rest::SerializationErrorCode> : std::true_type {};
