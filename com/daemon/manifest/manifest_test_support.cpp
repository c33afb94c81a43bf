/*
 * Gives the manifest tests their input, their expected model and readable failure output. Case
 * tables and documents are read as JSON from the test data directory; load_cases turns a table
 * into named parameters, case_name makes test names of them, and case_document yields the document
 * a case is about. full_manifest_model builds the expected model by hand instead of through the
 * reader, so comparing it with a parsed document really tests the reader. The helpers share no
 * state, and load_json opens its file anew on each call.
 */
#include "manifest_test_support.h"

#include "oz/com/bridge/someip/manifest/writer.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace oz::com::bridge::someip::manifest {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Manifest; moved elsewhere, failures would no longer be printed as JSON.
void PrintTo(const Manifest& manifest, std::ostream* os)
{
    nlohmann::json document;
    to_json(document, manifest);
    *os << document.dump();
}

} // namespace oz::com::bridge::someip::manifest

namespace manifest_test {

// Prints the name alone, which keeps a failing case from dumping its whole JSON entry into the
// output.
void PrintTo(const Json_case& json_case, std::ostream* os) { *os << json_case.name; }

nlohmann::json load_json(const std::string& file)
{
    // The first operand is made a std::string because two string literals cannot be joined with +.
    const std::string path = std::string{MANIFEST_TESTDATA_DIR} + "/" + file;
    std::ifstream stream{path};
    if (!stream) {
        // Reported with the full path here; a file that opens but holds invalid JSON fails in
        // parse with the library's own exception instead.
        throw std::runtime_error("cannot open test data " + path);
    }
    return nlohmann::json::parse(stream);
}

// Runs while GoogleTest registers the parameterized tests, before any test body, so an exception
// from here stops the run rather than failing one test.
std::vector<Json_case> load_cases(const std::string& file)
{
    std::vector<Json_case> cases;
    for (const auto& entry : load_json(file)) {
        // The whole entry is kept as the data, its "case" member included; an entry without that
        // member makes at() throw.
        cases.push_back({entry.at("case").get<std::string>(), entry});
    }
    return cases;
}

// GoogleTest accepts only letters, digits and underscores in parameter names and refuses
// duplicates. "port too big" becomes "port_too_big", but "a-b" and "a b" both become "a_b", so
// names in a table must differ in more than punctuation.
std::string case_name(const testing::TestParamInfo<Json_case>& info)
{
    std::string name;
    for (const char c : info.param.name) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

oz::com::bridge::someip::manifest::Manifest full_manifest_model()
{
    namespace mf = oz::com::bridge::someip::manifest;
    using mf::Transport_protocol;

    mf::Manifest m;
    m.generator_version = std::string{"manifest-gen 2.4.1"};
    m.manifest_version_major = std::uint16_t{1};
    m.manifest_version_minor = std::uint16_t{0};
    m.sd_multicast_ip_address = "239.192.255.251";
    m.sd_multicast_port = std::uint16_t{30490};
    m.sd_unicast_port = std::uint16_t{30491};
    m.sd_unicast_ip_address = std::string{"10.0.0.1"};
    m.sd_scope_id = std::uint16_t{2};
    m.sd_multicast_hop_limit = std::uint8_t{1};
    m.sd_disable_multicast_loopback = true;

    mf::Provided_service_instance p;
    p.internal_service_id = "vehicle.Speed";
    p.internal_service_version = std::uint16_t{1};
    p.internal_instance_id = "front";
    p.someip_interface_id = 4660;
    p.someip_interface_major_version = std::uint8_t{1};
    p.someip_interface_minor_version = std::uint32_t{3};
    p.someip_instance_id = std::uint16_t{1};
    p.ip_address = std::string{"10.0.0.1"};
    p.udp_port = std::uint16_t{30501};
    p.scope_id = std::uint16_t{2};
    p.multicast_hop_limit = std::uint8_t{1};
    mf::Method method0;
    method0.internal_id = 0;
    method0.someip_id = 1;
    method0.transport_protocol = Transport_protocol::udp;
    method0.pending_calls_max = std::uint16_t{4};
    method0.udp_delay_max = std::uint16_t{10};
    // The second method leaves its optional members unset, so the model covers both the present
    // and the absent form.
    mf::Method method1;
    method1.internal_id = 1;
    method1.someip_id = 2;
    method1.transport_protocol = Transport_protocol::tcp;
    p.provided_method = {method0, method1};
    mf::Provided_event event0;
    event0.internal_id = 0;
    event0.someip_id = 32769;
    event0.transport_protocol = {Transport_protocol::udp};
    event0.udp_delay_max = std::uint16_t{5};
    event0.send_on_subscribe = true;
    mf::Provided_event event1;
    event1.internal_id = 1;
    event1.someip_id = 32770;
    event1.transport_protocol = {Transport_protocol::udp, Transport_protocol::tcp};
    event1.send_on_subscribe = false;
    p.provided_event = {event0, event1};
    mf::Provided_eventgroup group;
    group.handle_id = 0;
    group.someip_id = 1;
    group.events = {0, 1};
    group.multicast_threshold = std::uint16_t{2};
    p.provided_eventgroup = {group};
    // A reference into p, so the timing has to be filled in before p is copied into the manifest
    // below.
    auto& pt = p.sd_provided_service_timing;
    pt.initial_delay_min = 10U;
    pt.initial_delay_max = 50U;
    pt.repetitions_base_delay = 30U;
    pt.repetitions_max = std::uint8_t{3};
    pt.request_response_delay_min = std::uint16_t{10};
    pt.request_response_delay_max = std::uint16_t{20};
    pt.time_to_live = 3U;
    pt.offer_cyclic_delay = 1000U;
    p.multicast_ip_address = std::string{"239.0.0.10"};
    p.multicast_port = std::uint16_t{30510};
    // Copies p; later changes to p would not reach the manifest.
    m.provided_service_instances = {p};

    mf::Required_service_instance r;
    r.internal_service_id = "body.Doors";
    r.internal_instance_id = "all";
    r.someip_interface_id = 8738;
    r.someip_interface_major_version = std::uint8_t{2};
    // The largest value a 32-bit field holds, and so the upper edge of what the reader accepts for
    // it.
    r.someip_interface_minor_version = 0xFFFFFFFFU;
    r.ip_address = std::string{"10.0.0.1"};
    r.tcp_port = std::uint16_t{30601};
    mf::Required_method rmethod;
    rmethod.internal_id = 0;
    rmethod.someip_id = 1;
    rmethod.transport_protocol = Transport_protocol::tcp;
    rmethod.timeout = std::uint16_t{500};
    r.required_method = {rmethod};
    mf::Event revent;
    revent.internal_id = 0;
    revent.someip_id = 32769;
    revent.transport_protocol = {Transport_protocol::tcp};
    r.required_event = {revent};
    mf::Required_eventgroup rgroup;
    rgroup.handle_id = 0;
    rgroup.someip_id = 1;
    rgroup.events = {0};
    rgroup.time_to_live = 3U;
    r.required_eventgroup = {rgroup};
    auto& rt = r.sd_required_service_timing;
    rt.initial_delay_min = 0U;
    rt.initial_delay_max = 20U;
    rt.repetitions_base_delay = 10U;
    rt.repetitions_max = std::uint8_t{2};
    rt.time_to_live = 5U;
    r.maximum_number_of_instances = std::uint16_t{4};
    m.required_service_instances = {r};
    return m;
}

// A "manifest" member wins over "patch"; a case with neither gets the base document unchanged.
nlohmann::json case_document(const nlohmann::json& data, const std::string& base_file)
{
    if (data.contains("manifest")) {
        return data.at("manifest");
    }
    nlohmann::json document = load_json(base_file);
    if (data.contains("patch")) {
        // The patch works on a freshly loaded copy, so no case sees another one's changes. An
        // operation that cannot be applied throws.
        document.patch_inplace(data.at("patch"));
    }
    return document;
}

} // namespace manifest_test
