/*
 * Encodes and decodes the byte messages exchanged with the capability cache, for both ends of the
 * connection. A request is a type byte followed by length-prefixed strings and, depending on the
 * type, a port and a security level; numbers of two bytes travel high byte first. The Construct
 * methods return a whole message to send, while the Read methods pull fields one by one from the
 * communicator in the same order. Nothing marks where a message ends, so writer and reader must
 * agree on the field order and widths, and after a failed read the position in the stream is
 * unknown.
 */
#include "protocol.h"

#include "qlt_logging.h"

namespace capability_query_if {

using qlt_logging::QLTLogEntry;
using qlt_logging::QLTLogging;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Two bytes, high byte first, whatever the byte order of the machine: port 8080 is 0x1F90 and goes
// out as 1F 90.
void put_port(Bytes& message, std::uint16_t port)
{
    QLTLogging::LogVerbose(QLTLogEntry() << "\tInserting port: " << port);
    message.push_back(static_cast<std::uint8_t>(port >> 8));
    message.push_back(static_cast<std::uint8_t>(port));
}

// Shared frame of the query messages: type byte, strings in the given order, then the port unless
// `port` is null. A finished message holds at least its type byte, so an empty result can only
// mean failure, and the callers test for that. The pairs hold references, so the query's texts
// must live until the call returns.
Bytes build(const char* name, std::uint8_t type, const std::vector<std::pair<const std::string&, std::size_t>>& strings,
            const std::uint16_t* port)
{
    QLTLogging::LogVerbose(std::string("Constructing ") + name + " message");
    Bytes message{type};
    if (CapabilityQueryProtocol::InsertAllStrings(message, strings) != 0) {
        QLTLogging::LogError(std::string("Could not construct ") + name + " due to invalid parameter");
        // The partly filled message is dropped here, since InsertAllStrings leaves the strings
        // before the failing one in it.
        return {};
    }
    if (port != nullptr) {
        put_port(message, *port);
    }
    return message;
}

} // namespace

// Appends the length in `width` bytes, then the text without a terminator. "tcp" with width 1
// becomes 03 't' 'c' 'p'; with width 2 the length is 00 03. Both checks come before the first
// push_back, so a refused string leaves the message as it was.
int CapabilityQueryProtocol::InsertString(Bytes& message, const std::string& text, std::size_t width)
{
    QLTLogging::LogVerbose("\tInserting string: " + text);
    if (width != 1 && width != 2) {
        return -1;
    }
    // The largest length the prefix can express. A longer text is refused rather than cut, because
    // a truncated length would make the reader take the rest of the text for the next fields.
    const std::size_t maximum = width == 1 ? 255 : 65535;
    if (text.size() > maximum) {
        QLTLogging::LogError(QLTLogEntry() << "\tTrying to insert too long string. Maximum length for the field: "
                                           << static_cast<int>(maximum));
        return -1;
    }
    if (width == 2) {
        message.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    }
    // The cast keeps the low byte: a text of 300 bytes with width 2 has the prefix 01 2C.
    message.push_back(static_cast<std::uint8_t>(text.size()));
    message.insert(message.end(), text.begin(), text.end());
    return 0;
}

// Stops at the first string that does not fit and leaves the earlier ones in the message, so on -1
// the caller has to discard it.
int CapabilityQueryProtocol::InsertAllStrings(Bytes& message,
                                              const std::vector<std::pair<const std::string&, std::size_t>>& strings)
{
    for (const auto& [text, width] : strings) {
        if (InsertString(message, text, width) != 0) {
            return -1;
        }
    }
    return 0;
}

// The second number of each pair is the width of the length prefix: domain, protocol and action
// hold up to 255 bytes, service and resource up to 65535. ReadActionQueryMsg lists the same fields
// and must change together with this.
Bytes CapabilityQueryProtocol::ConstructActionQueryMsg(const QueryAction& q) const
{
    auto message = build("ActionQuery", MSG_TYPE_ACTION_QUERY,
                         {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}, {q.resource, 2}, {q.action, 1}}, nullptr);
    if (!message.empty()) {
        QLTLogging::LogVerbose("ActionQuery successfully constructed");
    }
    return message;
}

Bytes CapabilityQueryProtocol::ConstructServiceOfferingQueryMsg(const QueryService& q) const
{
    auto message = build("ServiceOfferingQuery", MSG_TYPE_SERVICE_OFFERING_QUERY,
                         {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}}, &q.port);
    if (!message.empty()) {
        QLTLogging::LogVerbose("ServiceOfferingQuery successfully constructed");
    }
    return message;
}

// Leaves out q.protocol, unlike the service offering query, so two queries that differ only in
// protocol produce the same bytes.
Bytes CapabilityQueryProtocol::ConstructSecurityLevelQueryMsg(const QueryService& q) const
{
    auto message = build("SecurityLevelQuery", MSG_TYPE_SECURITY_LEVEL_QUERY, {{q.domain, 1}, {q.service, 2}}, &q.port);
    if (!message.empty()) {
        QLTLogging::LogVerbose("SecurityLevelQuery successfully constructed");
    }
    return message;
}

Bytes CapabilityQueryProtocol::ConstructClientCapabilitiesQueryMsg(const ClientCapability& q) const
{
    auto message = build("ClientCapabilitiesQuery", MSG_TYPE_CLIENT_CAPABILITIES_QUERY,
                         {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}, {q.resource, 2}, {q.action, 1}}, nullptr);
    if (!message.empty()) {
        QLTLogging::LogVerbose("ClentCapabilitiesQuery successfully constructed");
    }
    return message;
}

Bytes CapabilityQueryProtocol::ConstructServerCapabilitiesQueryMsg(const ServerCapability& q) const
{
    auto message = build("ServerCapabilitiesQuery", MSG_TYPE_SERVER_CAPABILITIES_QUERY,
                         {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}}, &q.port);
    // The level is appended only to a message that was built. Pushed onto the empty vector of a
    // failure, it would make a one-byte message that no longer looks like one.
    if (!message.empty()) {
        QLTLogging::LogVerbose(QLTLogEntry() << "\tInserting security level: " << static_cast<int>(q.securityLevel));
        message.push_back(ConvertSecurityLevelToByte(q.securityLevel));
        QLTLogging::LogVerbose("ServerCapabilitiesQuery successfully constructed");
    }
    return message;
}

Bytes CapabilityQueryProtocol::ConstructReloadManifestsMsg() const
{
    QLTLogging::LogVerbose("Constructing ReloadManifests message");
    return {MSG_TYPE_RELOAD_MANIFESTS};
}

// Reads 1 or 2 bytes, high byte first: 01 2C with width 2 gives 300. On failure *value is left
// untouched, so callers start it at 0 and look at it only after a result of 0.
int CapabilityQueryProtocol::ReadUnsignedInteger(mbrt_socket::StreamCommunicatorIf& communicator, std::size_t width,
                                                 std::uint16_t* value)
{
    if (width != 1 && width != 2) {
        return -1;
    }
    const auto bytes = communicator.ReadNBytes(width);
    // A short answer is a failure as well; bytes already taken from the stream are not put back.
    if (bytes.size() != width) {
        QLTLogging::LogError(QLTLogEntry() << "\tFailed to read integer of size " << static_cast<int>(width)
                                           << " bytes.");
        return -1;
    }
    *value = width == 1 ? bytes[0] : static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    QLTLogging::LogVerbose(QLTLogEntry() << (width == 1 ? "\tRead one-byte integer: " : "\tRead two-byte integer: ")
                                         << *value);
    return 0;
}

// Counterpart of InsertString. On failure `text` keeps its earlier content, though the length
// prefix may already have been consumed.
int CapabilityQueryProtocol::ReadString(mbrt_socket::StreamCommunicatorIf& communicator, std::string& text,
                                        std::size_t width)
{
    std::uint16_t length = 0;
    if (ReadUnsignedInteger(communicator, width, &length) != 0) {
        return -1;
    }
    // An empty field is valid. The text is cleared so that a reused record does not keep an old
    // value, and no read of zero bytes is issued.
    if (length == 0) {
        text.clear();
        return 0;
    }
    const auto bytes = communicator.ReadNBytes(length);
    if (bytes.size() != length) {
        QLTLogging::LogError(QLTLogEntry() << "\tFailed to read string of length " << length << " bytes");
        return -1;
    }
    text.assign(bytes.begin(), bytes.end());
    QLTLogging::LogVerbose("\tRead string: " + text);
    return 0;
}

// Returns whether an answer was understood, apart from what it says: 0 with the verdict in
// `verdict`, or -1 when no byte or an unknown one came.
int CapabilityQueryProtocol::ReadQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator, bool& verdict) const
{
    // Set before reading, so a caller that looks at the verdict after a failure finds a refusal.
    verdict = false;
    const auto bytes = communicator.ReadNBytes(1);
    if (bytes.empty()) {
        QLTLogging::LogVerbose("QueryResponse was not received.");
        return -1;
    }
    if (bytes[0] == QUERY_RESP_FALSE || bytes[0] == QUERY_RESP_TRUE) {
        verdict = bytes[0] == QUERY_RESP_TRUE;
        QLTLogging::LogVerbose(std::string("QueryResponse received. Query verdict: ") + (verdict ? "TRUE" : "FALSE"));
        return 0;
    }
    QLTLogging::LogVerbose(QLTLogEntry() << "Invalid QueryResponse received: " << bytes[0]);
    return -1;
}

// Hands over the raw byte as a signed value without checking that it is a known level. The byte FF
// also gives -1, so only the return value tells that answer from a failed read.
int CapabilityQueryProtocol::ReadQueryIntResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                                  std::int8_t& value) const
{
    const auto bytes = communicator.ReadNBytes(1);
    if (bytes.empty()) {
        QLTLogging::LogVerbose("QueryResponse was not received.");
        value = -1;
        return -1;
    }
    value = static_cast<std::int8_t>(bytes[0]);
    return 0;
}

namespace {

// Status and count of a capabilities answer; false when they could not be read.
bool read_head(mbrt_socket::StreamCommunicatorIf& communicator, ECapabilityQueryStatus& status, std::uint16_t& count,
               bool& more)
{
    std::uint16_t status_byte = 0;
    if (CapabilityQueryProtocol::ReadUnsignedInteger(communicator, 1, &status_byte) != 0) {
        return false;
    }
    status = CapabilityQueryProtocol::ConvertCapabilityQueryStatusFromByte(static_cast<std::uint8_t>(status_byte));
    // A count follows only the status OK. Reading one after another status would wait for bytes
    // that are not part of the answer, or take them from the next one. An unknown status byte
    // becomes WRONG_QUERY and ends the answer in the same way.
    more = status == OK;
    return !more || CapabilityQueryProtocol::ReadUnsignedInteger(communicator, 2, &count) == 0;
}

} // namespace

// Returns 0 for an answer that was read in full, even one that reports an error, so the caller has
// to look at `status` too. Entries are appended to `out`, which is not cleared first; after -1 it
// may hold those read before the failure.
int CapabilityQueryProtocol::ReadClientCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                                                 ECapabilityQueryStatus& status,
                                                                 std::vector<ClientCapability>& out) const
{
    QLTLogging::LogVerbose("Reading ClientCapabilitiesQuery response.");
    std::uint16_t count = 0;
    bool more = false;
    if (!read_head(communicator, status, count, more)) {
        QLTLogging::LogError("Invalid ClientCapabilities Response was received.");
        return -1;
    }
    if (!more) {
        return 0;
    }
    std::size_t total = 0;
    for (std::uint16_t index = 0; index < count; ++index) {
        ClientCapability entry;
        // The || chain fixes the order of the reads, which must be that of
        // ConstructClientCapabilitiesQueryResponse, and stops at the first failure.
        if (ReadString(communicator, entry.domain, 1) != 0 || ReadString(communicator, entry.protocol, 1) != 0 ||
            ReadString(communicator, entry.service, 2) != 0 || ReadString(communicator, entry.resource, 2) != 0 ||
            ReadString(communicator, entry.action, 1) != 0) {
            QLTLogging::LogError("Invalid ClientCapabilities Response was received.");
            return -1;
        }
        total += entry.domain.size() + entry.protocol.size() + entry.service.size() + entry.resource.size() +
                 entry.action.size();
        // Bounds the text kept from one answer, because the count alone allows 65535 entries. The
        // test follows the reading of an entry, so the sum can pass the limit by at most one
        // entry: 3 * 255 + 2 * 65535 = 131835 bytes. Length prefixes are not counted.
        if (total > MAX_CAPABILITIES_ANSWER) {
            QLTLogging::LogError("Invalid ClientCapabilities Response was received.");
            return -1;
        }
        out.push_back(std::move(entry));
    }
    QLTLogging::LogVerbose(QLTLogEntry() << "Valid List of " << count << " ClientCapabilities was received.");
    return 0;
}

// Follows the same pattern as the client version, with a port and a level after the three strings
// of each entry.
int CapabilityQueryProtocol::ReadServerCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                                                 ECapabilityQueryStatus& status,
                                                                 std::vector<ServerCapability>& out) const
{
    QLTLogging::LogVerbose("Reading ServerCapabilitiesQuery response.");
    std::uint16_t count = 0;
    bool more = false;
    if (!read_head(communicator, status, count, more)) {
        QLTLogging::LogError("Invalid ServerCapabilities Response was received.");
        return -1;
    }
    if (!more) {
        return 0;
    }
    std::size_t total = 0;
    for (std::uint16_t index = 0; index < count; ++index) {
        ServerCapability entry;
        if (ReadString(communicator, entry.domain, 1) != 0 || ReadString(communicator, entry.protocol, 1) != 0 ||
            ReadString(communicator, entry.service, 2) != 0) {
            QLTLogging::LogError("Invalid ServerCapabilities Response was received.");
            return -1;
        }
        std::uint16_t port = 0;
        std::uint16_t level = 0;
        if (ReadUnsignedInteger(communicator, 2, &port) != 0 || ReadUnsignedInteger(communicator, 1, &level) != 0) {
            return -1;
        }
        entry.port = port;
        // An unknown level byte does not fail the answer; the entry is kept as INCONCLUSIVE.
        entry.securityLevel = ConvertSecurityLevelFromByte(static_cast<std::uint8_t>(level));
        // The 3 stands for the two port bytes and the level byte, so even an entry whose texts are
        // all empty adds to the sum.
        total += entry.domain.size() + entry.protocol.size() + entry.service.size() + 3;
        if (total > MAX_CAPABILITIES_ANSWER) {
            QLTLogging::LogError("Invalid ServerCapabilities Response was received.");
            return -1;
        }
        out.push_back(std::move(entry));
    }
    QLTLogging::LogVerbose(QLTLogEntry() << "Valid List of " << count << " ServerCapabilities was received.");
    return 0;
}

// The cache's half: answers, and requests read after their type byte.

Bytes CapabilityQueryProtocol::ConstructQueryResponse(bool verdict) const
{
    // One byte, which ReadQueryResponse turns back into the verdict.
    return {verdict ? QUERY_RESP_TRUE : QUERY_RESP_FALSE};
}

Bytes CapabilityQueryProtocol::ConstructSecurityQueryResponse(SecurityLevel level) const
{
    return {ConvertSecurityLevelToByte(level)};
}

namespace {

// The status byte, and for OK the count and the entries each `put` appends;
// the size limit and failures replace the whole answer by one status byte.
template <typename Entry, typename Put>
Bytes capabilities_answer(const char* name, const char* entry_name, ECapabilityQueryStatus status,
                          const std::vector<Entry>& entries, std::uint32_t max_size, Put put)
{
    QLTLogging::LogVerbose(QLTLogEntry() << "Constructing " << name << "Response message. Query result: "
                                         << static_cast<int>(status));
    Bytes message{CapabilityQueryProtocol::ConvertCapabilityQueryStatusToByte(status)};
    // Any status but OK is the whole answer; the entries are ignored, matching read_head, which
    // reads no count then.
    if (status != OK) {
        return message;
    }
    // The count field holds no more: the rest would be cut off unannounced.
    if (entries.size() > 0xFFFF) {
        QLTLogging::LogError(QLTLogEntry() << "Too many " << name << " for one answer: " << static_cast<long>(entries.size()));
        return {CapabilityQueryProtocol::CAPABILITIES_QUERY_RESP_TOO_MANY_RESULTS};
    }
    QLTLogging::LogVerbose(QLTLogEntry() << "\tInserting number of capabilities to send: " << static_cast<long>(entries.size()));
    // The count goes high byte first: 300 entries give 01 2C. OK with no entries is a valid answer
    // of three bytes, the status and a count of 0.
    message.push_back(static_cast<std::uint8_t>(entries.size() >> 8));
    message.push_back(static_cast<std::uint8_t>(entries.size()));
    for (const auto& entry : entries) {
        // One entry with a text too long for its field gives up the whole answer, since the count
        // already written would no longer match the entries.
        if (!put(message, entry)) {
            QLTLogging::LogError(std::string("Could not insert ") + entry_name + " due to invalid parameter");
            return {CapabilityQueryProtocol::CAPABILITIES_QUERY_RESP_WRONG_QUERY};
        }
    }
    // The limit covers the status and count bytes too. One server entry with domain "a", protocol
    // "tcp" and service "s" takes 2 + 4 + 3 + 3 = 12 bytes, the message 15: a limit of 15 lets it
    // through, 14 replaces it.
    if (message.size() > max_size) {
        QLTLogging::LogError(QLTLogEntry() << "Max size of the message exceeded: " << static_cast<long>(message.size())
                                           << " > " << static_cast<long>(max_size));
        return {CapabilityQueryProtocol::CAPABILITIES_QUERY_RESP_TOO_MANY_RESULTS};
    }
    return message;
}

// Reads a request body: its strings, then what `rest` reads; logs the result
// (an invalid service offering query only as a trace).
template <typename Rest>
int read_request(mbrt_socket::StreamCommunicatorIf& communicator, const char* name, const char* valid_name,
                 const std::vector<std::pair<std::string&, std::size_t>>& strings, Rest rest, bool error_level = true)
{
    QLTLogging::LogVerbose(std::string("Reading ") + name + " message.");
    // `rest` runs only after all strings were read, because its fields follow them in the stream.
    // On failure the record may be partly filled.
    if (CapabilityQueryProtocol::ReadAllStrings(communicator, strings) != 0 || !rest()) {
        const std::string text = std::string("Invalid ") + valid_name + " was received.";
        if (error_level) {
            QLTLogging::LogError(text);
        } else {
            QLTLogging::LogVerbose(text);
        }
        // Failure is 1 here, not the -1 of the field readers, so callers do best to compare with
        // 0.
        return 1;
    }
    QLTLogging::LogVerbose(std::string("Valid ") + valid_name + " was received.");
    return 0;
}

bool read_port(mbrt_socket::StreamCommunicatorIf& communicator, std::uint16_t& port)
{
    return CapabilityQueryProtocol::ReadUnsignedInteger(communicator, CapabilityQueryProtocol::PORT_FIELD_SIZE,
                                                        &port) == 0;
}

} // namespace

// The lambda lists the fields of one entry; ReadClientCapabilitiesQueryResponse has to read them
// in this order and with these widths.
Bytes CapabilityQueryProtocol::ConstructClientCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                        const std::vector<ClientCapability>& entries,
                                                                        std::uint32_t max_size) const
{
    return capabilities_answer("ClientCapabilities", "ClientCapability", status, entries, max_size,
                               [](Bytes& message, const ClientCapability& e) {
                                   return InsertAllStrings(message, {{e.domain, 1},
                                                                     {e.protocol, 1},
                                                                     {e.service, 2},
                                                                     {e.resource, 2},
                                                                     {e.action, 1}}) == 0;
                               });
}

Bytes CapabilityQueryProtocol::ConstructServerCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                        const std::vector<ServerCapability>& entries,
                                                                        std::uint32_t max_size) const
{
    return capabilities_answer("ServerCapabilities", "ServerCapability", status, entries, max_size,
                               [](Bytes& message, const ServerCapability& e) {
                                   // Strings first, then two port bytes and one level byte. The
                                   // fixed fields cannot fail, so only a text that is too long
                                   // makes this return false.
                                   if (InsertAllStrings(message, {{e.domain, 1}, {e.protocol, 1}, {e.service, 2}}) !=
                                       0) {
                                       return false;
                                   }
                                   message.push_back(static_cast<std::uint8_t>(e.port >> 8));
                                   message.push_back(static_cast<std::uint8_t>(e.port));
                                   message.push_back(ConvertSecurityLevelToByte(e.securityLevel));
                                   return true;
                               });
}

int CapabilityQueryProtocol::ReadAllStrings(mbrt_socket::StreamCommunicatorIf& communicator,
                                            const std::vector<std::pair<std::string&, std::size_t>>& strings)
{
    // The pair is const, but its first member is a reference, so the caller's string can still be
    // written through it. Strings read before a failure keep their new values.
    for (const auto& [text, width] : strings) {
        if (ReadString(communicator, text, width) != 0) {
            return -1;
        }
    }
    return 0;
}

// Fills the record in the field order of ConstructActionQueryMsg. Nothing follows the strings, so
// the last step has nothing to read and succeeds.
int CapabilityQueryProtocol::ReadActionQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                                QueryAction& q) const
{
    return read_request(communicator, "ActionQuery", "ActionQuery",
                        {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}, {q.resource, 2}, {q.action, 1}},
                        [] { return true; });
}

// The final false selects the trace level for the log entry of an invalid message; the return
// value is the same as for the other requests.
int CapabilityQueryProtocol::ReadServiceOfferingQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                                         QueryService& q) const
{
    return read_request(
        communicator, "ServiceOfferingQuery", "ServiceOfferingQuery", {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}},
        [&] { return read_port(communicator, q.port); }, false);
}

int CapabilityQueryProtocol::ReadSecurityLevelQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                                       QueryService& q) const
{
    // This request has no protocol field: the record's stays as it was.
    return read_request(communicator, "SecurityLevelQuery", "SecurityLevelQuery", {{q.domain, 1}, {q.service, 2}},
                        [&] { return read_port(communicator, q.port); });
}

int CapabilityQueryProtocol::ReadClientCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                                            ClientCapability& q) const
{
    return read_request(communicator, "ClientCapabilitiesQuery", "ClientCapabilitieQuery",
                        {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}, {q.resource, 2}, {q.action, 1}},
                        [] { return true; });
}

int CapabilityQueryProtocol::ReadServerCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                                            ServerCapability& q) const
{
    return read_request(communicator, "ServerCapabilitiesQuery", "ServerCapabilitiesQuery",
                        {{q.domain, 1}, {q.protocol, 1}, {q.service, 2}}, [&] {
                            std::uint16_t level = 0;
                            // Port before level, as ConstructServerCapabilitiesQueryMsg writes
                            // them. When only the level is missing, q.port has already been set.
                            if (!read_port(communicator, q.port) ||
                                ReadUnsignedInteger(communicator, SECURITY_LEVEL_FIELD_SIZE, &level) != 0) {
                                return false;
                            }
                            q.securityLevel = ConvertSecurityLevelFromByte(static_cast<std::uint8_t>(level));
                            return true;
                        });
}

// Must be called first for each request: it consumes the type byte, and the result tells which
// Read method takes the body. After INVALID_QUERY the length of what follows is unknown, as only
// the one byte was read.
EQueryType CapabilityQueryProtocol::ReadQueryType(mbrt_socket::StreamCommunicatorIf& communicator) const
{
    std::uint8_t byte = 0;
    // Anything but a full byte, a read error included, is reported as SOCKET_CLOSED.
    if (communicator.Read(&byte, MSG_TYPE_FIELD_SIZE) != static_cast<ssize_t>(MSG_TYPE_FIELD_SIZE)) {
        QLTLogging::LogVerbose("Socket closed.");
        return SOCKET_CLOSED;
    }
    static constexpr const char* names[] = {"ACTION_QUERY", "SERVICE_OFFERING_QUERY", "SECURITY_LEVEL_QUERY",
                                            "CLIENT_CAPABILITIES_QUERY", "SERVER_CAPABILITIES_QUERY",
                                            "RELOAD_MANIFESTS"};
    static constexpr EQueryType types[] = {ACTION_QUERY, SERVICE_OFFERING_QUERY, SECURITY_LEVEL_QUERY,
                                           CLIENT_CAPABILITIES_QUERY, SERVER_CAPABILITIES_QUERY, RELOAD_MANIFESTS};
    // This range check protects both lookups below. They use byte - 1, so the type numbers must
    // start at 1 and run without gaps in the order of the two arrays; a new type needs an entry in
    // both and a new upper bound.
    if (byte < MSG_TYPE_ACTION_QUERY || byte > MSG_TYPE_RELOAD_MANIFESTS) {
        QLTLogging::LogVerbose("Invalid query received");
        return INVALID_QUERY;
    }
    QLTLogging::LogVerbose(std::string("Received query type: ") + names[byte - 1]);
    return types[byte - 1];
}

// The values are not contiguous: 0 to 3 and 8 are known, while 4 to 7 and those above 8 are logged
// and become INCONCLUSIVE. A plain cast would let such bytes through as levels that do not exist.
SecurityLevel CapabilityQueryProtocol::ConvertSecurityLevelFromByte(std::uint8_t byte) const
{
    switch (byte) {
    case 0:
        return INCONCLUSIVE;
    case 1:
        return NONE;
    case 2:
        return AUTHENTIC;
    case 3:
        return CONFIDENTIAL;
    case 8:
        return WILDCARD;
    default:
        QLTLogging::LogError("ConvertSecurityLevelFromByte: Invalid value");
        return INCONCLUSIVE;
    }
}

// Inverse of ConvertSecurityLevelFromByte for the five levels; the two tables must be changed
// together.
std::uint8_t CapabilityQueryProtocol::ConvertSecurityLevelToByte(SecurityLevel level)
{
    switch (level) {
    case INCONCLUSIVE:
        return 0;
    case NONE:
        return 1;
    case AUTHENTIC:
        return 2;
    case CONFIDENTIAL:
        return 3;
    case WILDCARD:
        return 8;
    }
    // Reached only by a value outside the listed levels, such as one cast from an integer. The
    // switch has no default, so a compiler can warn when a new level is not handled. The 0
    // returned reads back as INCONCLUSIVE.
    QLTLogging::LogError("ConvertSecurityLevelToByte: Invalid value");
    return 0;
}

// The byte values are spelled out so that the order of the enumerators does not decide what goes
// over the connection.
std::uint8_t CapabilityQueryProtocol::ConvertCapabilityQueryStatusToByte(ECapabilityQueryStatus status)
{
    switch (status) {
    case WRONG_QUERY:
        return 0;
    case OK:
        return 1;
    case NO_MATCHING_CAPABILITIES:
        return 2;
    case TOO_MANY_RESULTS:
        return 3;
    }
    QLTLogging::LogError("ConvertCapabilityQueryStatusToByte: Invalid value");
    return 0;
}

// Unknown bytes become WRONG_QUERY, never OK, so read_head does not go on to read a count and
// entries after a status it does not know.
ECapabilityQueryStatus CapabilityQueryProtocol::ConvertCapabilityQueryStatusFromByte(std::uint8_t byte)
{
    switch (byte) {
    case 0:
        return WRONG_QUERY;
    case 1:
        return OK;
    case 2:
        return NO_MATCHING_CAPABILITIES;
    case 3:
        return TOO_MANY_RESULTS;
    default:
        QLTLogging::LogError("ConvertCapabilityQueryStatusFromByte: Invalid value");
        return WRONG_QUERY;
    }
}

} // namespace capability_query_if
