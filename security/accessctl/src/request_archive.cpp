/*
 * Converts requests and responses between objects and Boost archive text. For a request, the
 * abstract identifier and service are cast down to their concrete payloads, copied into a struct
 * that pairs the two, wrapped in a class template and archived behind the type name. Reading goes
 * the other way: the type name picks the struct, and the archive fills it. The same serialize
 * members serve both directions, so writer and reader cannot drift apart in field order. Failures
 * of either direction leave as exceptions.
 */
#include "request_archive.h"

#include "bounded_text_iarchive.h"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/string.hpp>

namespace nx::iam {

namespace iam_internal_if {

// Held in the order the callers fill it; archived in the server's order.
struct Service_someip_ifc {
    std::uint32_t resource_id = 0;
    std::uint16_t operation_id = 0;
    std::uint32_t operation = 0;

    template <typename Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        // The locals carry the values both ways: when saving they are written and copied back
        // unchanged, when loading they are overwritten and then stored. The order in the next
        // statement is the order in the text, so call_method on resource 4660 with operation id 1
        // gives "2 4660 1".
        int operation_number = static_cast<int>(operation);
        unsigned int resource = resource_id;
        unsigned short method = operation_id;
        archive & operation_number & resource & method;
        operation = static_cast<std::uint32_t>(operation_number);
        resource_id = resource;
        operation_id = method;
    }
};

} // namespace iam_internal_if

// Boost writes a pair of numbers, tracking flag and class version, ahead of the first object of
// each class. The wrapper, this struct and the identity therefore give "0 0 0 0 0 0" before the
// pid, and the service gives another "0 0" before its own fields. Adding or removing a level of
// nesting changes the text even when the fields stay the same.
struct Check_request_posix {
    identifier::Identifier_posix identity;
    iam_internal_if::Service_someip_ifc service;

    template <typename Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        archive & identity & service;
    }
};

struct Check_request_tcpip {
    identifier::Identifier_tcpip identity;
    iam_internal_if::Service_someip_ifc service;

    template <typename Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        archive & identity & service;
    }
};

class Check_request {
public:
    virtual ~Check_request() = default;
    virtual int get_type() const = 0;
    virtual const std::string& get_type_name() const = 0;
};

namespace {
// Never destroyed, like the decision point whose worker writes them.
const std::string& posix_type_name = *new const std::string("POSIX");
const std::string& tcpip_type_name = *new const std::string("TCPIP");
} // namespace

// The base class is not archived and so adds nothing to the text. The default constructor is there
// for reading, where an empty request is made first and then filled.
template <typename Payload>
class Check_requestT final : public Check_request {
public:
    Check_requestT() = default;
    explicit Check_requestT(Payload payload) : m_payload(payload) {}

    const Payload& payload() const { return m_payload; }
    int get_type() const override { return std::is_same_v<Payload, Check_request_posix> ? 1 : 0; }
    const std::string& get_type_name() const override
    {
        // Both branches are long-lived strings of the same type, so the result refers to one of
        // them and not to a temporary.
        return std::is_same_v<Payload, Check_request_posix> ? posix_type_name : tcpip_type_name;
    }

    template <typename Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        archive & m_payload;
    }

private:
    Payload m_payload;
};

struct Check_response {
    std::uint8_t decision = 0;

    template <typename Archive>
    void serialize(Archive& archive, unsigned int /*version*/)
    {
        // Going through int lets the check see the whole number: 300 is refused instead of being
        // cut down to 44, and -1 is refused as well. When saving, the value comes from a byte and
        // always passes.
        int value = decision;
        archive & value;
        if (value < 0 || value > 255) {
            throw std::runtime_error("decision out of range");
        }
        decision = static_cast<std::uint8_t>(value);
    }
};

namespace identifier {

// The free functions for the identity types stand in this namespace because Boost finds them by
// argument-dependent lookup. The pid is archived signed and the two ids unsigned, so a pid of -1
// appears as "-1".
template <typename Archive>
void serialize(Archive& archive, Identifier_posix& identity, unsigned int /*version*/)
{
    int pid = identity.pid;
    unsigned int uid = identity.uid;
    unsigned int gid = identity.gid;
    archive & pid & uid & gid;
    identity = Identifier_posix{pid, uid, gid};
}

template <typename Archive>
void save(Archive& archive, const Identifier_tcpip& identity, unsigned int /*version*/)
{
    const unsigned short port = identity.port;
    const std::string address = identity.address.to_string();
    archive << port << address;
}

template <typename Archive>
void load(Archive& archive, Identifier_tcpip& identity, unsigned int /*version*/)
{
    unsigned short port = 0;
    std::string address;
    archive >> port >> address;
    Ip_address parsed;
    // No text is valid in both families, so the order of the two attempts does not affect the
    // result. The identity is assigned only after one of them succeeded; scope_id is not in the
    // text and stays 0.
    if (::inet_pton(AF_INET6, address.c_str(), parsed.v6) == 1) {
        parsed.version = Ip_address::Version::v6;
    } else if (::inet_pton(AF_INET, address.c_str(), parsed.v4) == 1) {
        parsed.version = Ip_address::Version::v4;
    } else {
        throw std::runtime_error("not an IP address: " + address);
    }
    identity.port = port;
    identity.address = parsed;
}

template <typename Archive>
void serialize(Archive& archive, Identifier_tcpip& identity, unsigned int version)
{
    // Calls save for an output archive and load for an input archive, since the address needs
    // different work in each direction.
    boost::serialization::split_free(archive, identity, version);
}

} // namespace identifier

namespace {

iam_internal_if::Service_someip_ifc to_ifc(const service::Service& service)
{
    const auto* someip = dynamic_cast<const service::ServiceT<service::Service_someip>*>(&service);
    if (someip == nullptr) {
        throw std::invalid_argument("unsupported service kind");
    }
    const auto payload = someip->get_payload();
    // The braces follow the member order of Service_someip_ifc, with the operation last, although
    // the archive puts it first.
    return {payload->resource_id, payload->operation_id, static_cast<std::uint32_t>(service.get_operation())};
}

template <typename Payload>
std::string archive_request(const Payload& payload)
{
    const Check_requestT<Payload> request(payload);
    std::ostringstream text;
    // The name must be in the stream before the archive is made, because the archive's constructor
    // writes its header at once. That is how the text comes to start with "POSIX22
    // serialization::archive".
    text << request.get_type_name();
    // The text is taken while the archive lives: its destructor would add a newline.
    boost::archive::text_oarchive archive(text, 0);
    archive << request;
    return text.str();
}

} // namespace

std::string make_request_text(const identifier::Identifier& identifier, const service::Service& service)
{
    // The service is converted first, so an unsupported service is reported even if the identifier
    // is unsupported too.
    const auto ifc = to_ifc(service);
    if (const auto* posix = dynamic_cast<const identifier::IdentifierT<identifier::Identifier_posix>*>(&identifier)) {
        return archive_request(Check_request_posix{posix->payload(), ifc});
    }
    if (const auto* tcpip = dynamic_cast<const identifier::IdentifierT<identifier::Identifier_tcpip>*>(&identifier)) {
        return archive_request(Check_request_tcpip{tcpip->payload(), ifc});
    }
    throw std::invalid_argument("unsupported identifier kind");
}

int parse_response_text(std::string_view text)
{
    std::istringstream stream{std::string(text)};
    Bounded_text_iarchive archive(stream);
    Check_response response;
    archive >> response;
    return response.decision;
}

std::string make_response_text(int decision)
{
    std::ostringstream text;
    boost::archive::text_oarchive archive(text, 0);
    Check_response response{static_cast<std::uint8_t>(decision)};
    archive << response;
    return text.str();
}

// Cuts off the type name, so that "POSIX22 ..." leaves an archive starting at "22". Only the
// identity that the posix flag selects is filled; the other keeps its defaults.
Parsed_request parse_request_text(std::string_view text)
{
    Parsed_request parsed;
    std::string_view archive_text;
    if (text.starts_with(posix_type_name)) {
        archive_text = text.substr(posix_type_name.size());
    } else if (text.starts_with(tcpip_type_name)) {
        parsed.posix = false;
        archive_text = text.substr(tcpip_type_name.size());
    } else {
        throw std::runtime_error("unknown request type");
    }
    std::istringstream stream{std::string(archive_text)};
    Bounded_text_iarchive archive(stream);
    iam_internal_if::Service_someip_ifc ifc;
    if (parsed.posix) {
        Check_requestT<Check_request_posix> request;
        archive >> request;
        parsed.posix_identity = request.payload().identity;
        ifc = request.payload().service;
    } else {
        Check_requestT<Check_request_tcpip> request;
        archive >> request;
        parsed.tcpip_identity = request.payload().identity;
        ifc = request.payload().service;
    }
    parsed.service = {static_cast<service::Operation>(ifc.operation), ifc.resource_id, ifc.operation_id};
    return parsed;
}

} // namespace nx::iam
