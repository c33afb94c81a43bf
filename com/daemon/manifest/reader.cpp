/*
 * Turns a parsed JSON document into the manifest model, or throws at the first value that does not
 * fit. from_json walks the document downwards: lists go through read_list, each record has its own
 * reader, and single members go through get_mandatory or get_optional, which meet in convert.
 * Records that extend another are read in two steps, the shared part first and then their own
 * members. Errors gain the name of the key on their way up, so nested problems read as a chain of
 * causes. Members the readers do not ask for are ignored.
 */
#include "oz/com/bridge/someip/manifest/reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace oz::com::bridge::someip::manifest {

namespace {

using json = nlohmann::json;

// A number that does not fit its field. Kept apart from the JSON library's
// errors so that the key can be added to the text wherever it is caught.
class Range_error : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

std::string missing_key(const std::string& key) { return "Incomplete json object. Missing mandatory key " + key; }

// Texts nest when an outer key wraps an inner failure: a time_to_live of 4294967296 reads as
// "Unable to read value from key sd_provided_service_timing", then "Cause: Unable to read value
// from key time_to_live", then "Cause: value 4294967296 is out of range 0..4294967295".
std::string unreadable_key(const std::string& key, const char* cause)
{
    return "Unable to read value from key " + key + "\nCause: " + cause;
}

// Numbers and booleans convert; fractions are cut toward zero. A value outside
// the field's range is refused: silently keeping the low-order bits would turn
// a port 65537 into 1 or a hop limit 300 into 44.
template <typename T>
T to_unsigned(const json& value)
{
    constexpr auto max = std::numeric_limits<T>::max();
    // The JSON parser stores non-negative integers as unsigned and negative ones as signed, but a
    // document built in code can hold a positive number as signed, so both cases have to accept
    // valid values.
    switch (value.type()) {
    case json::value_t::number_unsigned: {
        const auto number = value.get<json::number_unsigned_t>();
        if (number <= max) {
            return static_cast<T>(number);
        }
        break;
    }
    case json::value_t::number_integer: {
        const auto number = value.get<json::number_integer_t>();
        // The sign is checked before the cast, so the comparison with max is made between unsigned
        // values.
        if (number >= 0 && static_cast<std::uint64_t>(number) <= max) {
            return static_cast<T>(number);
        }
        break;
    }
    case json::value_t::number_float: {
        // Cutting comes before the range check, so for a 16-bit field 65535.9 becomes 65535 and
        // passes, 65536.0 is refused, and -0.5 counts as 0. The check has to precede the cast,
        // because converting an out-of-range double to an integer is undefined; NaN fails both
        // comparisons and is refused.
        const double number = std::trunc(value.get<json::number_float_t>());
        if (number >= 0.0 && number <= static_cast<double>(max)) {
            return static_cast<T>(number);
        }
        break;
    }
    case json::value_t::boolean:
        return value.get<bool>() ? T{1} : T{0};
    default:
        // Built with the library's own error type and id, so a wrong type here reads like one
        // found by the library's get().
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    // Reached only by the numeric cases that broke out of the switch; the others have returned or
    // thrown.
    throw Range_error("value " + value.dump() + " is out of range 0.." + std::to_string(max));
}

// Strings and booleans use the library's strict get(), so the number 1 is refused for a boolean
// field, whereas true is accepted as 1 for a numeric field.
template <typename T>
T convert(const json& value)
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return value.get<T>();
    } else if constexpr (std::is_same_v<T, Transport_protocol>) {
        Transport_protocol protocol{};
        from_json(value, protocol);
        return protocol;
    } else {
        return to_unsigned<T>(value);
    }
}

// A range error names the member it came from; every other failure keeps the
// JSON library's text.
template <typename T>
T convert_keyed(const json& value, const std::string& key)
{
    // A udp_port of 65537 ends as "Unable to read value from key udp_port", followed by "Cause:
    // value 65537 is out of range 0..65535".
    try {
        return convert<T>(value);
    } catch (const Range_error& e) {
        throw std::domain_error(unreadable_key(key, e.what()));
    }
}

// An array gives its elements, null nothing, an object its member values and
// any other value itself once: exactly the JSON library's iteration.
template <typename Element, typename Reader>
std::vector<Element> read_list(const json& object, const std::string& key, Reader&& read_element)
{
    std::vector<Element> elements;
    const auto member = object.find(key);
    // A missing list is the same as an empty one, so none of the lists read through here is
    // mandatory.
    if (member == object.end()) {
        return elements;
    }
    // Only a capacity hint: for an object with several members the vector simply grows.
    elements.reserve(member->is_array() ? member->size() : 1U);
    // Because a single value iterates once, "transport_protocol": "udp" gives the same list as
    // ["udp"].
    for (const auto& element : *member) {
        elements.push_back(read_element(element));
    }
    return elements;
}

Provided_event read_provided_event(const json& value)
{
    Provided_event event;
    // Assigning through a reference to the base fills just the inherited members; the derived ones
    // follow. The other readers of extended records work the same way.
    static_cast<Event&>(event) = read_event(value);
    event.udp_delay_max = get_optional<std::uint16_t>(value, "udp_delay_max");
    event.send_on_subscribe = get_optional<bool>(value, "send_on_subscribe");
    return event;
}

Provided_eventgroup read_provided_eventgroup(const json& value)
{
    Provided_eventgroup eventgroup;
    static_cast<Eventgroup&>(eventgroup) = read_eventgroup(value);
    eventgroup.multicast_threshold = get_optional<std::uint16_t>(value, "multicast_threshold");
    return eventgroup;
}

// Failures in the shared members come from read_method and pass through unchanged; timeout is what
// a required method adds.
Required_method read_required_method(const json& value)
{
    Required_method method;
    static_cast<Method&>(method) = read_method(value);
    method.timeout = get_optional<std::uint16_t>(value, "timeout");
    return method;
}

Required_eventgroup read_required_eventgroup(const json& value)
{
    Required_eventgroup eventgroup;
    static_cast<Eventgroup&>(eventgroup) = read_eventgroup(value);
    eventgroup.time_to_live = get_optional<std::uint32_t>(value, "time_to_live");
    return eventgroup;
}

// Returns a reference into the instance, valid only as long as that JSON value lives. Just the
// absence of the key is an error here: a null timing is found, and reading it leaves all timing
// fields unset.
const json& timing_member(const json& instance, const std::string& key)
{
    const auto member = instance.find(key);
    if (member == instance.end()) {
        throw std::domain_error(missing_key(key));
    }
    return *member;
}

} // namespace

// Accepts any mix of upper and lower case, so "UDP" and "Udp" both give udp. A value that is not a
// string throws the library's type error, and protocol is assigned only on a match.
void from_json(const nlohmann::json& value, Transport_protocol& protocol)
{
    static constexpr std::array<std::pair<std::string_view, Transport_protocol>, 2> table{{
        {"udp", Transport_protocol::udp},
        {"tcp", Transport_protocol::tcp},
    }};
    std::string text = value.get<std::string>();
    // Lowers ASCII letters by hand, which keeps the result independent of the current locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (const auto& [name, enumerator] : table) {
        if (name == text) {
            protocol = enumerator;
            return;
        }
    }
    // The message shows the lowered text, so "SCTP" is reported as "sctp". The explicit
    // std::size_t selects the overload that takes a byte position.
    throw json::parse_error::create(0, std::size_t{0}, "Invalid value for json object \"Transport_protocol\": " + text,
                                    &value);
}

// Every failure to convert becomes a std::domain_error naming the key. Null does not count as
// missing here: it reaches convert and is reported as unreadable.
template <typename T>
T get_mandatory(const nlohmann::json& object, const std::string& key)
{
    const auto member = object.find(key);
    if (member == object.end()) {
        throw std::domain_error(missing_key(key));
    }
    try {
        return convert<T>(*member);
    } catch (const std::exception& e) {
        throw std::domain_error(unreadable_key(key, e.what()));
    }
}

// A missing member and a null one both give an unset optional. Unlike get_mandatory, a wrong type
// keeps the library's own exception, and only a range error is rewritten to name the key.
template <typename T>
nx::com::optional<T> get_optional(const nlohmann::json& object, const std::string& key)
{
    const auto member = object.find(key);
    // The end check must come first, as the end iterator cannot be dereferenced.
    if (member == object.end() || member->is_null()) {
        return {};
    }
    return convert_keyed<T>(*member, key);
}

// The template bodies are in this source file, so other translation units can link only to the
// types instantiated here; a new field type used elsewhere needs its own line.
template std::string get_mandatory<std::string>(const nlohmann::json&, const std::string&);
template std::uint16_t get_mandatory<std::uint16_t>(const nlohmann::json&, const std::string&);
template Transport_protocol get_mandatory<Transport_protocol>(const nlohmann::json&, const std::string&);

template nx::com::optional<std::string> get_optional<std::string>(const nlohmann::json&, const std::string&);
template nx::com::optional<bool> get_optional<bool>(const nlohmann::json&, const std::string&);
template nx::com::optional<std::uint8_t> get_optional<std::uint8_t>(const nlohmann::json&, const std::string&);
template nx::com::optional<std::uint16_t> get_optional<std::uint16_t>(const nlohmann::json&, const std::string&);
template nx::com::optional<std::uint32_t> get_optional<std::uint32_t>(const nlohmann::json&, const std::string&);

// No member is mandatory, so an empty object is a valid timing with nothing set.
Sd_timing read_sd_timing(const nlohmann::json& value)
{
    Sd_timing timing;
    timing.initial_delay_max = get_optional<std::uint32_t>(value, "initial_delay_max");
    timing.initial_delay_min = get_optional<std::uint32_t>(value, "initial_delay_min");
    timing.repetitions_base_delay = get_optional<std::uint32_t>(value, "repetitions_base_delay");
    timing.repetitions_max = get_optional<std::uint8_t>(value, "repetitions_max");
    timing.request_response_delay_max = get_optional<std::uint16_t>(value, "request_response_delay_max");
    timing.request_response_delay_min = get_optional<std::uint16_t>(value, "request_response_delay_min");
    timing.time_to_live = get_optional<std::uint32_t>(value, "time_to_live");
    return timing;
}

Provided_sd_timing read_provided_sd_timing(const nlohmann::json& instance, const std::string& key)
{
    // Looked up outside the try block, so a missing timing is reported as a missing key and not
    // wrapped as an unreadable one.
    const json& value = timing_member(instance, key);
    try {
        Provided_sd_timing timing;
        static_cast<Sd_timing&>(timing) = read_sd_timing(value);
        timing.offer_cyclic_delay = get_optional<std::uint32_t>(value, "offer_cyclic_delay");
        return timing;
    } catch (const std::exception& e) {
        // Catches everything from the members below, the library's type errors included, so
        // callers see one exception type that names the timing's key.
        throw std::domain_error(unreadable_key(key, e.what()));
    }
}

// Counterpart for required instances, which have no cyclic offer delay; the shared reader's result
// is returned as it is.
Sd_timing read_required_sd_timing(const nlohmann::json& instance, const std::string& key)
{
    const json& value = timing_member(instance, key);
    try {
        return read_sd_timing(value);
    } catch (const std::exception& e) {
        throw std::domain_error(unreadable_key(key, e.what()));
    }
}

// Both ids and the protocol have to be present; the two limits may be absent. Also used for the
// shared part of a required method.
Method read_method(const nlohmann::json& value)
{
    Method method;
    method.internal_id = get_mandatory<std::uint16_t>(value, "internal_id");
    method.someip_id = get_mandatory<std::uint16_t>(value, "someip_id");
    method.transport_protocol = get_mandatory<Transport_protocol>(value, "transport_protocol");
    method.pending_calls_max = get_optional<std::uint16_t>(value, "pending_calls_max");
    method.udp_delay_max = get_optional<std::uint16_t>(value, "udp_delay_max");
    return method;
}

Event read_event(const nlohmann::json& value)
{
    Event event;
    event.internal_id = get_mandatory<std::uint16_t>(value, "internal_id");
    event.someip_id = get_mandatory<std::uint16_t>(value, "someip_id");
    // An event holds a list of protocols where a method holds exactly one, and an event without
    // the member gets an empty list instead of an error. Plain convert is enough, since reading a
    // protocol never raises a range error.
    event.transport_protocol = read_list<Transport_protocol>(
        value, "transport_protocol", [](const json& element) { return convert<Transport_protocol>(element); });
    return event;
}

Eventgroup read_eventgroup(const nlohmann::json& value)
{
    Eventgroup eventgroup;
    eventgroup.handle_id = get_mandatory<std::uint16_t>(value, "handle_id");
    eventgroup.someip_id = get_mandatory<std::uint16_t>(value, "someip_id");
    // The key is passed along because a bare element does not know its list: in [0, 70000] the
    // second element fails with "Unable to read value from key events". The position is not part
    // of the text.
    eventgroup.events = read_list<std::uint16_t>(
        value, "events", [](const json& element) { return convert_keyed<std::uint16_t>(element, "events"); });
    return eventgroup;
}

// Reads what provided and required instances share. Two names and the interface id are mandatory;
// the target type of each call sets the limit, so a major version of 300 is refused while a minor
// version may go up to 4294967295.
Service_instance read_service_instance(const nlohmann::json& value)
{
    Service_instance instance;
    instance.internal_service_id = get_mandatory<std::string>(value, "internal_service_id");
    instance.internal_service_version = get_optional<std::uint16_t>(value, "internal_service_version");
    instance.internal_instance_id = get_mandatory<std::string>(value, "internal_instance_id");
    instance.someip_interface_id = get_mandatory<std::uint16_t>(value, "someip_interface_id");
    instance.someip_interface_major_version = get_optional<std::uint8_t>(value, "someip_interface_major_version");
    instance.someip_interface_minor_version = get_optional<std::uint32_t>(value, "someip_interface_minor_version");
    instance.someip_instance_id = get_optional<std::uint16_t>(value, "someip_instance_id");
    instance.ip_address = get_optional<std::string>(value, "ip_address");
    instance.udp_port = get_optional<std::uint16_t>(value, "udp_port");
    instance.tcp_port = get_optional<std::uint16_t>(value, "tcp_port");
    instance.scope_id = get_optional<std::uint16_t>(value, "scope_id");
    instance.multicast_hop_limit = get_optional<std::uint8_t>(value, "multicast_hop_limit");
    return instance;
}

Provided_service_instance read_provided_service_instance(const nlohmann::json& value)
{
    Provided_service_instance instance;
    static_cast<Service_instance&>(instance) = read_service_instance(value);
    // Provided methods add no members of their own, so read_method serves directly as the element
    // reader.
    instance.provided_method = read_list<Method>(value, "provided_method", read_method);
    instance.provided_event = read_list<Provided_event>(value, "provided_event", read_provided_event);
    instance.provided_eventgroup =
        read_list<Provided_eventgroup>(value, "provided_eventgroup", read_provided_eventgroup);
    // The one member mandatory for provided instances beyond the shared ones; the lists before it
    // may all be absent.
    instance.sd_provided_service_timing = read_provided_sd_timing(value, "sd_provided_service_timing");
    instance.multicast_ip_address = get_optional<std::string>(value, "multicast_ip_address");
    instance.multicast_port = get_optional<std::uint16_t>(value, "multicast_port");
    return instance;
}

Required_service_instance read_required_service_instance(const nlohmann::json& value)
{
    Required_service_instance instance;
    static_cast<Service_instance&>(instance) = read_service_instance(value);
    instance.required_method = read_list<Required_method>(value, "required_method", read_required_method);
    // Required events carry only the shared event members, unlike required methods and
    // eventgroups, which have readers that add one more.
    instance.required_event = read_list<Event>(value, "required_event", read_event);
    instance.required_eventgroup =
        read_list<Required_eventgroup>(value, "required_eventgroup", read_required_eventgroup);
    // Stored under its own key, so an instance that carries only "sd_provided_service_timing" is
    // refused here.
    instance.sd_required_service_timing = read_required_sd_timing(value, "sd_required_service_timing");
    instance.maximum_number_of_instances = get_optional<std::uint16_t>(value, "maximum_number_of_instances");
    return instance;
}

// Hands back a complete manifest or throws, so a caller assigning the result keeps its old value
// on failure; Manifest::update relies on this reader to check the patched document. A document
// that is not an object yields empty lists at first and then fails at the multicast address.
Manifest from_json(const nlohmann::json& document)
{
    Manifest manifest;
    // Instances are read before the top-level members, so when several parts are wrong the error
    // in an instance is the one reported.
    manifest.provided_service_instances =
        read_list<Provided_service_instance>(document, "provided_service_instances", read_provided_service_instance);
    manifest.required_service_instances =
        read_list<Required_service_instance>(document, "required_service_instances", read_required_service_instance);
    manifest.sd_multicast_port = get_optional<std::uint16_t>(document, "sd_multicast_port");
    manifest.sd_unicast_port = get_optional<std::uint16_t>(document, "sd_unicast_port");
    // Mandatory, but its errors have always been the JSON library's own.
    manifest.sd_multicast_ip_address = document.at("sd_multicast_ip_address").get<std::string>();
    manifest.sd_unicast_ip_address = get_optional<std::string>(document, "sd_unicast_ip_address");
    manifest.sd_scope_id = get_optional<std::uint16_t>(document, "sd_scope_id");
    manifest.sd_multicast_hop_limit = get_optional<std::uint8_t>(document, "sd_multicast_hop_limit");
    manifest.sd_disable_multicast_loopback = get_optional<bool>(document, "sd_disable_multicast_loopback");
    // The version members are optional, so a merged manifest that left them unset can be written
    // and read back.
    manifest.generator_version = get_optional<std::string>(document, "generator_version");
    manifest.manifest_version_major = get_optional<std::uint16_t>(document, "manifest_version_major");
    manifest.manifest_version_minor = get_optional<std::uint16_t>(document, "manifest_version_minor");
    return manifest;
}

} // namespace oz::com::bridge::someip::manifest
