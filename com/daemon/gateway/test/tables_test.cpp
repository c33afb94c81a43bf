// The gateway's lookups and what its construction reads from the manifest.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "construction.h"
#include "gateway_tables.h"
#include "oz/com/bridge/someip/manifest/reader.h"

namespace oz::com::bridge::someip::gateway {
namespace {

using oz::com::service::net::Endpoint;

// Sorts the keys with Key_less after building the table, so a test may list them in an order of
// its own and still hand the lookups a sorted table.
std::vector<Provided_service_entry> provided(std::vector<Instance_key> keys)
{
    std::vector<Provided_service_entry> table;
    for (const auto& key : keys) {
        // The second member stays null because these tests read the key, or just whether an entry
        // was found, and do not follow the pointer.
        table.push_back({key, nullptr});
    }
    std::sort(table.begin(), table.end(), Key_less{});
    return table;
}

// Turns the entries visited into "major/instance/minor" texts in the order of the visit, so one
// comparison checks both which entries match and how they are ordered. The key {0x1234, 1, 2, 0}
// becomes "1/2/0".
std::vector<std::string> selected(std::vector<Provided_service_entry>& table, std::uint16_t s, std::uint16_t i,
                                  std::uint8_t m, std::uint32_t n)
{
    std::vector<std::string> keys;
    for_each_provided_service(table, s, i, m, n, [&](const Provided_service_entry& entry) {
        keys.push_back(std::to_string(entry.key.major_version) + "/" + std::to_string(entry.key.instance_id) + "/" +
                       std::to_string(entry.key.minor_version));
    });
    return keys;
}

TEST(Gateway_tables, finds_of_provided_instances_with_wildcards)
{
    // A key is written as service, major version, instance, minor version. The list is out of
    // order on purpose of the sort check, and the entry of 0x1235 must not turn up in a search for
    // 0x1234.
    auto table = provided({{0x1234, 1, 2, 0}, {0x1234, 1, 1, 5}, {0x1234, 2, 2, 0}, {0x1235, 1, 1, 0}});
    EXPECT_EQ(table[0].key.instance_id, 1) << "sorted by instance within a major version";
    struct Case {
        std::uint16_t instance;
        std::uint8_t major;
        std::uint32_t minor;
        std::vector<std::string> expected;
    };
    // In a search 0xFFFF stands for any instance, 0xFF for any major version and 0xFFFFFFFF for
    // any minor version. With instance 2 and the rest open, 1/1/5 drops out and 1/2/0 and 2/2/0
    // remain. The last row combines two values that both occur in the table, but not in the same
    // entry: major version 2 has instance 2 alone.
    const std::vector<Case> cases = {
        {0xFFFF, 0xFF, 0xFFFFFFFF, {"1/1/5", "1/2/0", "2/2/0"}},
        {2, 0xFF, 0xFFFFFFFF, {"1/2/0", "2/2/0"}},
        {0xFFFF, 0xFF, 5, {"1/1/5"}},
        {0xFFFF, 1, 0xFFFFFFFF, {"1/1/5", "1/2/0"}},
        {1, 2, 0xFFFFFFFF, {}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(selected(table, 0x1234, test.instance, test.major, test.minor), test.expected)
            << test.instance << " " << int(test.major) << " " << test.minor;
    }
    // This lookup takes the major version before the instance, the other way round from the search
    // above. Major version 1 with instance 2 is in the table; the next two calls pass the wildcard
    // values, which are compared here like ordinary numbers and so match nothing.
    EXPECT_NE(find_provided_service(table, 0x1234, 1, 2), nullptr);
    EXPECT_EQ(find_provided_service(table, 0x1234, 0xFF, 2), nullptr) << "no wildcards for subscribes";
    EXPECT_EQ(find_provided_service(table, 0x1234, 1, 0xFFFF), nullptr);
}

TEST(Gateway_tables, an_offer_finds_its_exact_interface_before_the_any_instance_one)
{
    // Here the wildcard sits in the stored key and not in the question: the entry with instance
    // 0xFFFF takes offers of instances that have no entry of their own.
    std::vector<Required_service_interface_entry> table;
    table.push_back({{0x2222, 1, 0xFFFF, 0}, nullptr});
    table.push_back({{0x2222, 1, 7, 0}, nullptr});
    std::sort(table.begin(), table.end(), Key_less{});
    // Both entries fit an offer of instance 7, and the exact one must win. Instance 8 falls back
    // to 0xFFFF, while a different major version finds neither.
    EXPECT_EQ(find_required_service_interface(table, 0x2222, 1, 7)->key.instance_id, 7);
    EXPECT_EQ(find_required_service_interface(table, 0x2222, 1, 8)->key.instance_id, 0xFFFF);
    EXPECT_EQ(find_required_service_interface(table, 0x2222, 2, 7), nullptr);
    // The sort has put 0xFFFF behind 7, so this removes the any-instance entry. Instance 8 then
    // has nothing left to fall back to.
    table.pop_back();
    EXPECT_EQ(find_required_service_interface(table, 0x2222, 1, 8), nullptr);
}

TEST(Gateway_tables, local_finds_by_name)
{
    // Builds a sorted table with the given instances of "svc" and one more entry of the service
    // "other". That one shares the instance name "A", so a search that looked at the instance
    // alone would return it too.
    const auto names = [](std::vector<std::string> instances) {
        std::vector<Instance_name_entry> table;
        for (auto& instance : instances) {
            table.push_back({"svc", instance, nullptr});
        }
        table.push_back({"other", "A", nullptr});
        std::sort(table.begin(), table.end(), Name_less{});
        return table;
    };
    const auto find = [](const std::vector<Instance_name_entry>& table, const std::string& instance) {
        std::vector<std::string> found;
        for_each_instance_name(table, "svc", instance,
                               [&](const Instance_name_entry& entry) { found.push_back(entry.instance_id); });
        return found;
    };
    const auto with_any = names({"B", "*", "A", ""});
    // Keeps the "svc" entries in table order, since the entry of "other" is in the same table and
    // its place does not matter here.
    std::vector<std::string> order;
    for (const auto& entry : with_any) {
        if (entry.service_id == "svc") {
            order.push_back(entry.instance_id);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"*", "A", "B", ""}));
    // A search for "*" yields the stored "*" entry alone where there is one. The table without it,
    // at the end of the test, answers the same search with its instances of the service.
    EXPECT_EQ(find(with_any, "*"), (std::vector<std::string>{"*"}));
    // Names are matched exactly, with no fallback: "C" finds nothing although "*" is stored. The
    // lookup of required interfaces differs, as it does fall back to its any-instance entry.
    EXPECT_EQ(find(with_any, "A"), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(find(with_any, "C").empty());
    EXPECT_EQ(find(names({"B", "A", ""}), "*"), (std::vector<std::string>{"A", "B", ""}));
}

TEST(Gateway_tables, id_mappings)
{
    // The first two members are the id on the wire and the internal id, so 10 maps to 0 and 20 to
    // 1. An id without a mapping gives an empty optional and not 0, because 0 is a valid internal
    // id.
    std::vector<Method_mapping> methods{{10, 0, 1, 0}, {20, 1, 1, 0}};
    EXPECT_EQ(internal_id_of(find_id_mapping(methods, 20)), 1);
    EXPECT_FALSE(internal_id_of(find_id_mapping(methods, 30)).has_value());
    // The internal ids 0 and 1 need two handles, and an empty table needs none.
    EXPECT_EQ(handle_count(methods), 2);
    EXPECT_EQ(handle_count(std::vector<Method_mapping>{}), 0);
    provided_service::Eventgroup_mapping group;
    group.someip_id = 5;
    group.internal_id = 0;
    Eventgroup_table<provided_service::Eventgroup_mapping> groups({group});
    // An eventgroup that is not in the table still yields an entry that can be read. A caller has
    // to compare internal_id with no_mapping, since the 0 found for eventgroup 5 is a real id.
    EXPECT_EQ(groups.find(5).internal_id, 0);
    EXPECT_EQ(groups.find(6).internal_id, no_mapping);
    EXPECT_EQ(groups.find(6).protocol, Endpoint::protocol_none);
}

// Completes the short JSON of a test to a whole manifest document, parses it and applies the
// defaults, so the construction tests see defaulted settings. The arguments are taken by value,
// which keeps the added keys out of the caller's objects.
manifest::Manifest read(nlohmann::json provided, nlohmann::json required)
{
    for (auto& entry : provided) {
        // A list the test has set is kept; just the missing ones become empty arrays.
        for (const char* key : {"provided_method", "provided_event", "provided_eventgroup"}) {
            if (!entry.contains(key)) {
                entry[key] = nlohmann::json::array();
            }
        }
        // The timing object is replaced without a look at what is there, so a timing set by a test
        // would be lost here.
        entry["sd_provided_service_timing"] = nlohmann::json::object();
    }
    for (auto& entry : required) {
        for (const char* key : {"required_method", "required_event", "required_eventgroup"}) {
            if (!entry.contains(key)) {
                entry[key] = nlohmann::json::array();
            }
        }
        entry["sd_required_service_timing"] = nlohmann::json::object();
    }
    nlohmann::json document = {{"sd_multicast_ip_address", "239.0.0.1"},
                               {"sd_unicast_ip_address", "10.0.0.1"},
                               {"provided_service_instances", provided},
                               {"required_service_instances", required}};
    auto manifest = manifest::from_json(document);
    manifest.apply_defaults();
    return manifest;
}

// Gives the settings that the instances in these tests share. Keys in `extra` are added or replace
// those of the base; to leave out a base key, a test has to erase it from the result.
nlohmann::json instance(nlohmann::json extra)
{
    nlohmann::json base = {{"internal_service_id", "svc"},
                           {"internal_instance_id", "1"},
                           {"someip_interface_id", 0x1234},
                           {"someip_interface_major_version", 1},
                           {"someip_instance_id", 1}};
    base.update(extra);
    return base;
}

TEST(Gateway_construction, endpoints_of_instances)
{
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::string endpoint;
    };
    // An endpoint's text is protocol, address, scope after "%" and port after "#"; the scope is 0
    // where none is set. In the last case the address text says scope 7 and the setting says 5,
    // and the result has to equal an endpoint built from the bare address with scope 5.
    const std::vector<Case> cases = {
        {"UDP", {{"ip_address", "10.0.0.2"}, {"udp_port", 30501}}, "udp://10.0.0.2%0#30501"},
        {"TCP", {{"ip_address", "10.0.0.2"}, {"tcp_port", 30501}}, "tcp://10.0.0.2%0#30501"},
        {"multicast over TCP is no endpoint", {{"ip_address", "239.1.2.3"}, {"tcp_port", 30501}}, ""},
        {"multicast over UDP is one", {{"ip_address", "239.1.2.3"}, {"udp_port", 30501}}, "udp://239.1.2.3%0#30501"},
        {"the configured scope replaces the text's",
         {{"ip_address", "fe80::1%7"}, {"udp_port", 30501}, {"scope_id", 5}},
         Endpoint(Endpoint::protocol_udp, "fe80::1", 30501, 5).to_string()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto manifest = read(nlohmann::json::array({instance(test.settings)}), nlohmann::json::array());
        const auto endpoint = instance_endpoint(manifest.provided_service_instances[0], true);
        // An empty expected text marks the cases without an endpoint. They are checked by
        // protocol, so the test does not depend on how such an endpoint would print.
        if (test.endpoint.empty()) {
            EXPECT_EQ(endpoint.protocol(), Endpoint::protocol_none);
        } else {
            EXPECT_EQ(endpoint.to_string(), test.endpoint);
        }
    }
}

TEST(Gateway_construction, provided_eventgroups_and_limits)
{
    // The braces matter to nlohmann::json: {"udp"} becomes an array with one element, as an event
    // may list several protocols, while the methods below give theirs as a plain string.
    const auto events =
        nlohmann::json::array({{{"internal_id", 0}, {"someip_id", 0x8001}, {"transport_protocol", {"udp"}}}});
    const auto groups =
        nlohmann::json::array({{{"handle_id", 0}, {"someip_id", 5}, {"events", {0}}, {"multicast_threshold", 2}}});
    // The first method sets its limit of pending calls and the second leaves it out, which gives 3
    // and 0xFFFF below.
    const auto methods = nlohmann::json::array(
        {{{"internal_id", 0}, {"someip_id", 1}, {"transport_protocol", "udp"}, {"pending_calls_max", 3}},
         {{"internal_id", 1}, {"someip_id", 2}, {"transport_protocol", "udp"}}});
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::uint8_t protocol;
        bool multicast;
    };
    // A multicast endpoint takes three things: a UDP port of the instance, a group address and a
    // group port. The second case lacks the group port, and the third has the full group but
    // offers over TCP.
    const std::vector<Case> cases = {
        {"UDP with a group",
         {{"udp_port", 30501}, {"multicast_ip_address", "239.0.0.9"}, {"multicast_port", 30555}},
         Endpoint::protocol_udp,
         true},
        {"UDP without a group port",
         {{"udp_port", 30501}, {"multicast_ip_address", "239.0.0.9"}},
         Endpoint::protocol_udp,
         false},
        {"TCP never multicast",
         {{"tcp_port", 30501}, {"multicast_ip_address", "239.0.0.9"}, {"multicast_port", 30555}},
         Endpoint::protocol_tcp,
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The case is const and update() writes in place, so the shared methods, events and
        // eventgroups are merged into a copy.
        auto settings = test.settings;
        settings.update({{"provided_method", methods}, {"provided_event", events}, {"provided_eventgroup", groups}});
        const auto manifest = read(nlohmann::json::array({instance(settings)}), nlohmann::json::array());
        const auto configuration = provided_configuration(manifest.provided_service_instances[0]);
        ASSERT_EQ(configuration.eventgroups.size(), 1u);
        EXPECT_EQ(configuration.eventgroups[0].protocol, test.protocol);
        EXPECT_EQ(configuration.eventgroups[0].multicast_endpoint.has_value(), test.multicast);
        // The eventgroup's JSON names no subscriber limit, so this is the default. The threshold
        // of 2 is kept even in the cases that end up without a multicast endpoint.
        EXPECT_EQ(configuration.eventgroups[0].max_subscribers, 0xFFFF);
        EXPECT_EQ(configuration.eventgroups[0].multicast_threshold, 2);
        // The manifest's limit where it sets one.
        EXPECT_EQ(configuration.methods[0].max_pending_calls, 3);
        EXPECT_EQ(configuration.methods[1].max_pending_calls, 0xFFFF);
    }
}

TEST(Gateway_construction, required_interfaces)
{
    const auto events =
        nlohmann::json::array({{{"internal_id", 0}, {"someip_id", 0x8001}, {"transport_protocol", {"udp"}}},
                               {{"internal_id", 1}, {"someip_id", 0x8002}, {"transport_protocol", {"udp"}}}});
    // Event 1 is listed by both eventgroups and event 0 by the first alone. An event stores a
    // single eventgroup index, so for event 1 the entry of eventgroup 1 replaces that of
    // eventgroup 0.
    const auto groups = nlohmann::json::array({{{"handle_id", 0}, {"someip_id", 5}, {"events", {1, 0}}},
                                               {{"handle_id", 1}, {"someip_id", 6}, {"events", {1}}}});
    const auto methods = nlohmann::json::array(
        {{{"internal_id", 0}, {"someip_id", 1}, {"transport_protocol", "udp"}, {"timeout", 250}}});
    auto settings = instance({{"udp_port", 30502},
                              {"required_method", methods},
                              {"required_event", events},
                              {"required_eventgroup", groups}});
    // Takes out the id that instance() put in. The interface then stands for any instance, which
    // the configuration expresses as 0xFFFF.
    settings.erase("someip_instance_id");
    const auto manifest = read(nlohmann::json::array(), nlohmann::json::array({settings}));
    const auto configuration = required_configuration(manifest.required_service_instances[0]);
    EXPECT_EQ(configuration.events[0].eventgroup_index, 0);
    EXPECT_EQ(configuration.events[1].eventgroup_index, 1) << "the last eventgroup listing it";
    // The settings name neither a number of instances, a minor version nor a time to live. The
    // expected values are therefore defaults: one instance, any minor version and the largest
    // value of SD's 24-bit time to live.
    EXPECT_EQ(configuration.max_instances, 1u);
    EXPECT_EQ(configuration.someip_instance_id, 0xFFFF);
    EXPECT_EQ(configuration.minor_version, 0xFFFFFFFF);
    EXPECT_EQ(configuration.local_endpoint.protocol(), Endpoint::protocol_udp);
    EXPECT_EQ(configuration.eventgroups[1].time_to_live, 0xFFFFFFu);
    EXPECT_EQ(configuration.methods[0].timeout, 250);
}

} // namespace
} // namespace oz::com::bridge::someip::gateway
