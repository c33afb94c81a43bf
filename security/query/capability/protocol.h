/*
 * Turns capability questions and answers into bytes and back, for both ends of a stream
 * connection. The asking side sends what a query-building method returns; the answering side first
 * calls ReadQueryType, which takes the type byte, and then the reader for that type, which starts
 * at the first field after it. The verdict, level or list of capabilities goes back through the
 * matching response builder. Since an answer does not say what it is, the asker has to read it
 * with the method that fits the question it sent. The implementing class keeps no state between
 * calls.
 */
#pragma once

// The bytes between the capability query client and the capability cache.
// Requests start with a type byte; answers have none and follow from the
// request. Integers are big-endian; strings carry a one- or two-byte length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capability_query.h"
#include "stream_socket.h"

namespace capability_query_if {

// What a type byte reads as on the cache's side: types 1 to 5 keep their
// byte; the reload request (byte 6) reads as 7.
enum EQueryType : int {
    ACTION_QUERY = 1,
    SERVICE_OFFERING_QUERY = 2,
    SECURITY_LEVEL_QUERY = 3,
    CLIENT_CAPABILITIES_QUERY = 4,
    SERVER_CAPABILITIES_QUERY = 5,
    // Has the same value as the byte that asks for a reload on the wire. A plain cast from type
    // byte to enumerator would therefore turn a reload request into an invalid one.
    INVALID_QUERY = 6,
    RELOAD_MANIFESTS = 7,
    // Tells that the stream gave no type byte at all, which keeps a closed connection apart from a
    // peer that sent an unknown byte such as 0 or 9.
    SOCKET_CLOSED = 8,
};

// Both halves of the protocol: the client builds requests and reads answers,
// the capability cache reads requests and builds answers.
class CapabilityQueryProtocolIf {
public:
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~CapabilityQueryProtocolIf() = default;
    // An empty vector means the request could not be built, for example because the domain has 256
    // bytes. It cannot be confused with a request made of empty strings, which is still 8 bytes
    // long.
    virtual std::vector<std::uint8_t> ConstructActionQueryMsg(const QueryAction& query) const = 0;
    virtual std::vector<std::uint8_t> ConstructServiceOfferingQueryMsg(const QueryService& query) const = 0;
    // Takes the same record as the service offering request, but leaves out its protocol, so the
    // answering side cannot learn it from these bytes.
    virtual std::vector<std::uint8_t> ConstructSecurityLevelQueryMsg(const QueryService& query) const = 0;
    virtual std::vector<std::uint8_t> ConstructQueryResponse(bool verdict) const = 0;
    virtual std::vector<std::uint8_t> ConstructSecurityQueryResponse(SecurityLevel level) const = 0;
    virtual std::vector<std::uint8_t> ConstructClientCapabilitiesQueryMsg(const ClientCapability& pattern) const = 0;
    virtual std::vector<std::uint8_t> ConstructServerCapabilitiesQueryMsg(const ServerCapability& pattern) const = 0;
    // With NO_MATCHING_CAPABILITIES the entries are left out and the status byte goes alone.
    // max_size bounds the whole message, status and count included; beyond it the answer shrinks
    // to the one byte for too many results.
    virtual std::vector<std::uint8_t>
    ConstructClientCapabilitiesQueryResponse(ECapabilityQueryStatus status, const std::vector<ClientCapability>& entries,
                                             std::uint32_t max_size) const = 0;
    virtual std::vector<std::uint8_t>
    ConstructServerCapabilitiesQueryResponse(ECapabilityQueryStatus status, const std::vector<ServerCapability>& entries,
                                             std::uint32_t max_size) const = 0;
    // Returns 0, or 1 when the bytes end too early. Fields read before that point keep their new
    // values, so after a failure the record is a mixture of old and new.
    virtual int ReadActionQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator, QueryAction& query) const = 0;
    virtual int ReadServiceOfferingQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                            QueryService& query) const = 0;
    virtual int ReadClientCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                               ClientCapability& pattern) const = 0;
    virtual int ReadServerCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                               ServerCapability& pattern) const = 0;
    // Adds to out instead of replacing its contents. A result of 0 means the answer could be read,
    // not that something matched, so status has to be checked as well. On -1, entries completed
    // before the break stay in out.
    virtual int ReadClientCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                                    ECapabilityQueryStatus& status,
                                                    std::vector<ClientCapability>& out) const = 0;
    virtual int ReadServerCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                                    ECapabilityQueryStatus& status,
                                                    std::vector<ServerCapability>& out) const = 0;
    // Leaves query.protocol as it was; a caller that reuses a record keeps the earlier protocol in
    // it.
    virtual int ReadSecurityLevelQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                          QueryService& query) const = 0;
    virtual EQueryType ReadQueryType(mbrt_socket::StreamCommunicatorIf& communicator) const = 0;
    // Returns -1 and sets verdict to false when the byte is absent or is neither 0 nor 1, so a
    // broken answer does not read as consent.
    virtual int ReadQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator, bool& verdict) const = 0;
    virtual int ReadQueryIntResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::int8_t& value) const = 0;
    // A byte that stands for no level, such as 5, becomes INCONCLUSIVE.
    virtual SecurityLevel ConvertSecurityLevelFromByte(std::uint8_t byte) const = 0;
    virtual std::vector<std::uint8_t> ConstructReloadManifestsMsg() const = 0;
};

// The constants are field widths in bytes and codes on the wire. Both ends have to agree on them,
// so changing one changes the protocol.
class CapabilityQueryProtocol final : public CapabilityQueryProtocolIf {
public:
    static constexpr std::size_t MSG_TYPE_FIELD_SIZE = 1;
    // The width of a length field sets the longest text it can announce: 255 bytes for one byte,
    // 65535 for two. A service of 300 bytes therefore fits where a domain of 300 does not.
    static constexpr std::size_t DOMAIN_LENGTH_FIELD_SIZE = 1;
    static constexpr std::size_t PROTOCOL_LENGTH_FIELD_SIZE = 1;
    static constexpr std::size_t SERVICE_LENGTH_FIELD_SIZE = 2;
    static constexpr std::size_t RESOURCE_LENGTH_FIELD_SIZE = 2;
    static constexpr std::size_t ACTION_LENGTH_FIELD_SIZE = 1;
    static constexpr std::size_t PORT_FIELD_SIZE = 2;
    static constexpr std::size_t SECURITY_LEVEL_FIELD_SIZE = 1;
    // Two bytes count the entries, so one answer can announce at most 65535.
    static constexpr std::size_t N_CAPABILITIES_SIZE = 2;
    static constexpr std::size_t QUERY_RESP_SIZE = 1;
    static constexpr std::uint8_t MSG_TYPE_ACTION_QUERY = 1;
    static constexpr std::uint8_t MSG_TYPE_SERVICE_OFFERING_QUERY = 2;
    static constexpr std::uint8_t MSG_TYPE_SECURITY_LEVEL_QUERY = 3;
    static constexpr std::uint8_t MSG_TYPE_CLIENT_CAPABILITIES_QUERY = 4;
    static constexpr std::uint8_t MSG_TYPE_SERVER_CAPABILITIES_QUERY = 5;
    static constexpr std::uint8_t MSG_TYPE_RELOAD_MANIFESTS = 6;
    static constexpr std::uint8_t QUERY_RESP_FALSE = 0;
    static constexpr std::uint8_t QUERY_RESP_TRUE = 1;
    // The codes run from 0 to 3 and then jump to 8, so a simple upper bound does not separate
    // known from unknown ones.
    static constexpr std::uint8_t SECURITY_QUERY_RESP_INCONCLUSIVE = 0;
    static constexpr std::uint8_t SECURITY_QUERY_RESP_NONE = 1;
    static constexpr std::uint8_t SECURITY_QUERY_RESP_AUTHENTIC = 2;
    static constexpr std::uint8_t SECURITY_QUERY_RESP_CONFIDENTIAL = 3;
    static constexpr std::uint8_t SECURITY_QUERY_RESP_WILDCARD = 8;
    // Also sent when an entry cannot be encoded, for example a client capability with a domain of
    // 256 bytes.
    static constexpr std::uint8_t CAPABILITIES_QUERY_RESP_WRONG_QUERY = 0;
    static constexpr std::uint8_t CAPABILITIES_QUERY_RESP_OK = 1;
    static constexpr std::uint8_t CAPABILITIES_QUERY_RESP_NO_MATCHING_CAPABILITIES = 2;
    static constexpr std::uint8_t CAPABILITIES_QUERY_RESP_TOO_MANY_RESULTS = 3;
    // Entries of one capabilities answer, in bytes: beyond this the answer
    // is refused rather than read into memory.
    static constexpr std::size_t MAX_CAPABILITIES_ANSWER = 1 << 20;

    std::vector<std::uint8_t> ConstructActionQueryMsg(const QueryAction& query) const override;
    std::vector<std::uint8_t> ConstructServiceOfferingQueryMsg(const QueryService& query) const override;
    std::vector<std::uint8_t> ConstructSecurityLevelQueryMsg(const QueryService& query) const override;
    std::vector<std::uint8_t> ConstructQueryResponse(bool verdict) const override;
    std::vector<std::uint8_t> ConstructSecurityQueryResponse(SecurityLevel level) const override;
    std::vector<std::uint8_t> ConstructClientCapabilitiesQueryMsg(const ClientCapability& pattern) const override;
    std::vector<std::uint8_t> ConstructServerCapabilitiesQueryMsg(const ServerCapability& pattern) const override;
    std::vector<std::uint8_t> ConstructClientCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                       const std::vector<ClientCapability>& entries,
                                                                       std::uint32_t max_size) const override;
    std::vector<std::uint8_t> ConstructServerCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                       const std::vector<ServerCapability>& entries,
                                                                       std::uint32_t max_size) const override;
    int ReadActionQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator, QueryAction& query) const override;
    int ReadServiceOfferingQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                    QueryService& query) const override;
    int ReadClientCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                       ClientCapability& pattern) const override;
    int ReadServerCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                       ServerCapability& pattern) const override;
    int ReadClientCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                            ECapabilityQueryStatus& status,
                                            std::vector<ClientCapability>& out) const override;
    int ReadServerCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                            ECapabilityQueryStatus& status,
                                            std::vector<ServerCapability>& out) const override;
    int ReadSecurityLevelQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator, QueryService& query) const override;
    EQueryType ReadQueryType(mbrt_socket::StreamCommunicatorIf& communicator) const override;
    int ReadQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator, bool& verdict) const override;
    int ReadQueryIntResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::int8_t& value) const override;
    SecurityLevel ConvertSecurityLevelFromByte(std::uint8_t byte) const override;
    std::vector<std::uint8_t> ConstructReloadManifestsMsg() const override;

    // width is the size of the length put before the text, not of the text. With width 1, "tcp"
    // becomes 3, 't', 'c', 'p'; with width 2, "sv" becomes 0, 2, 's', 'v'.
    static int InsertString(std::vector<std::uint8_t>& message, const std::string& text, std::size_t width);
    // Each text comes with its own width because widths differ within one message. The pairs hold
    // references, so the strings must outlive the call.
    static int InsertAllStrings(std::vector<std::uint8_t>& message,
                                const std::vector<std::pair<const std::string&, std::size_t>>& strings);
    static int ReadUnsignedInteger(mbrt_socket::StreamCommunicatorIf& communicator, std::size_t width,
                                   std::uint16_t* value);
    static int ReadString(mbrt_socket::StreamCommunicatorIf& communicator, std::string& text, std::size_t width);
    // The references are to the caller's own strings, so the texts can land directly in the record
    // being read. The list has to follow the order of the fields on the wire.
    static int ReadAllStrings(mbrt_socket::StreamCommunicatorIf& communicator,
                              const std::vector<std::pair<std::string&, std::size_t>>& strings);
    static std::uint8_t ConvertSecurityLevelToByte(SecurityLevel level);
    static std::uint8_t ConvertCapabilityQueryStatusToByte(ECapabilityQueryStatus status);
    // An unknown byte such as 7 gives WRONG_QUERY and a log message.
    static ECapabilityQueryStatus ConvertCapabilityQueryStatusFromByte(std::uint8_t byte);
};

} // namespace capability_query_if
