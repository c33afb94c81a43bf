/*
 * Checks the defaults of Configuration and Binding, the order in which Validate finds faults, the
 * words written for the enumerations, and how the store adds, updates and returns records. The
 * store tests work on one instance that keeps its entries for the life of the process, so each
 * test uses ids of its own.
 */
#include "ara/rest/config/configuration.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"

namespace ara::rest::config {
namespace {

using namespace std::chrono_literals;

// Gives the fault's message, or a word of its own when Validate returns, so that both outcomes can
// be compared as strings.
std::string validation_message(const Configuration& configuration)
{
    try {
        configuration.Validate();
    } catch (const ConfigurationException& e) {
        return e.what();
    }
    return "valid";
}

TEST(Rest_configuration, a_fresh_record_holds_the_defaults)
{
    const Configuration c("server");
    EXPECT_EQ(c.GetId(), "server");
    EXPECT_EQ(c.GetCompressionMode(), CompressionMode::kGzip | CompressionMode::kDeflate);
    EXPECT_EQ(c.GetCompressionLimit(), 1400u);
    EXPECT_TRUE(c.IsCaching());
    EXPECT_EQ(c.GetCacheSize(), 1024u);
    EXPECT_EQ(c.GetTimeout(), 10s);
    EXPECT_EQ(c.GetPingPongTimeout(), 5s);
    EXPECT_EQ(c.GetMaxBufferSize(), 2097152u);
    EXPECT_EQ(c.GetTcpChunkSize(), 65536u);
    EXPECT_EQ(c.GetMaxFrameSize(), 1024u);
    EXPECT_EQ(c.GetMaxWebsocketBufferSize(), 2097152u);
    EXPECT_EQ(c.GetMaxWsIncomingFrameSize(), 1024u);
    EXPECT_EQ(c.GetMaxWsOutgoingFrameSize(), 1024u);
    EXPECT_EQ(c.GetMaxChunkSize(), 8192u);
    EXPECT_FALSE(c.IsKeepAlive());
    EXPECT_EQ(c.GetKeepAliveTimeout(), 60s);
    EXPECT_EQ(c.GetKeepAliveMax(), 0u);
    EXPECT_EQ(c.GetEventLoopInterval(), 200u);
    EXPECT_TRUE(c.IsPropertyFiltersEnabled());
    EXPECT_EQ(c.GetMinEventInterval(), 0u);
    EXPECT_EQ(c.GetMinEventUpdateLimit(), 0u);
    EXPECT_EQ(c.GetMaxClientSubscriptions(), 0u);
    EXPECT_EQ(c.GetMaxTotalSubscriptions(), 0u);
    EXPECT_EQ(c.GetWebsocketConnectionLimit(), 0u);
    EXPECT_EQ(c.GetWebsocketConnectionLimitErrorCode(), 0u);
    EXPECT_EQ(c.GetWebsocketConnectionLimitErrorMessage(), "");
    EXPECT_EQ(c.GetTcpIpDelay(), TcpIpDelay::kDefault);
    EXPECT_TRUE(c.GetProxyAddress().IsEmpty());
    EXPECT_TRUE(c.GetBindings().empty());
    EXPECT_TRUE(c.GetDefaultHeaders().empty());
    // A binding made from a host alone has port 0 and is not dynamic. It can be constructed and
    // read, but Validate refuses it until it gets a port or a range.
    const Binding binding("h");
    EXPECT_EQ(binding.GetPort(), 0u);
    EXPECT_FALSE(binding.IsDynamicPort());
    EXPECT_EQ(binding.GetDynamicPortRange(), (Binding::PortRange{49152, 65535}));
    EXPECT_EQ(binding.GetCryptoPolicy(), CryptoPolicy::kOff);
    EXPECT_EQ(binding.GetCACertificatePath(), "");
}

TEST(Rest_configuration, validation_names_the_first_fault)
{
    Configuration empty_id("");
    // Both the id and the host are empty here; the id has to be named, so it is checked before the
    // bindings.
    empty_id.SetBindings(std::vector<Binding>{Binding("")});
    EXPECT_EQ(validation_message(empty_id), "Empty instance identifier is not allowed");

    Configuration c("id");
    // A record without bindings is valid.
    EXPECT_EQ(validation_message(c), "valid");
    // Host and port are both unusable, and the host is reported first.
    c.SetBindings(std::vector<Binding>{Binding("", 0)});
    EXPECT_EQ(validation_message(c), "Binding has been configured to an invalid host");
    Binding no_port("h");
    // The sound first binding must not hide the second one: each binding in the list counts.
    c.SetBindings(std::vector<Binding>{Binding("h", 80), no_port});
    EXPECT_EQ(validation_message(c), "Binding has been configured to an invalid port");
    // Setting a range also makes the binding dynamic, and port 0 is then accepted.
    no_port.SetDynamicPortRange({50000, 50010});
    EXPECT_TRUE(no_port.IsDynamicPort());
    c.SetBindings(std::vector<Binding>{Binding("h", 80), no_port});
    EXPECT_EQ(validation_message(c), "valid");
}

TEST(Rest_configuration, binding_tells_ipv6_hosts)
{
    // The host is expected bare: the bracketed form used in URIs is not taken for IPv6. A zone
    // after the percent sign is allowed, even an empty one.
    const std::pair<const char*, bool> cases[] = {
        {"::1", true}, {"fe80::1%eth0", true}, {"127.0.0.1", false}, {"localhost", false}, {"", false},
        {"fe80::1%", true}, {"[::1]", false},
    };
    for (const auto& [host, ipv6] : cases) {
        EXPECT_EQ(Binding(host).IsIpv6(), ipv6) << host;
    }
    // A host of 70 characters, longer than an IPv6 address can be written, has to give a plain
    // false.
    EXPECT_FALSE(Binding(std::string(70, ':')).IsIpv6());
}

TEST(Rest_configuration, enumerations_write_their_words)
{
    const auto written = [](auto value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(written(CompressionMode::kGzip | CompressionMode::kDeflate), "gzip,deflate");
    EXPECT_EQ(written(CompressionMode::kGzip), "gzip");
    EXPECT_EQ(written(CompressionMode::kDeflate), "deflate");
    EXPECT_EQ(written(CompressionMode::kNone), "none");
    // Compression is written bit by bit, so a value with neither known bit gives an empty text,
    // not "none", which belongs to zero. The other two enumerations write a fallback word for an
    // unknown value: "default" and "off".
    EXPECT_EQ(written(static_cast<CompressionMode>(4)), "");
    EXPECT_EQ(written(TcpIpDelay::kOn), "on");
    EXPECT_EQ(written(TcpIpDelay::kOff), "off");
    EXPECT_EQ(written(static_cast<TcpIpDelay>(9)), "default");
    EXPECT_EQ(written(CryptoPolicy::kMandatory), "mandatory");
    EXPECT_EQ(written(CryptoPolicy::kOptional), "optional");
    EXPECT_EQ(written(static_cast<CryptoPolicy>(9)), "off");
    CompressionMode mode = CompressionMode::kNone;
    mode |= CompressionMode::kDeflate;
    mode &= CompressionMode::kDeflate;
    EXPECT_EQ(mode, CompressionMode::kDeflate);
}

TEST(Rest_configuration, a_renamed_copy_differs_only_in_its_id)
{
    Configuration original("a");
    original.SetBindings(std::vector<Binding>{Binding("h", 1)});
    original.SetDefaultHeaders(std::vector<Configuration::HeaderField>{{"X-A", "1"}});
    original.SetProxyAddress(Uri::Builder("http://proxy:3128").ToUri());
    original.SetKeepAlive(true);
    original.SetTimeout(3s);
    const Configuration copy("b", original);
    EXPECT_EQ(copy.GetId(), "b");
    EXPECT_EQ(copy.GetBindings().at(0).GetHost(), "h");
    EXPECT_EQ(copy.GetDefaultHeaders().at(0).second, "1");
    EXPECT_EQ(copy.GetProxyAddress().GetPort(), 3128);
    EXPECT_TRUE(copy.IsKeepAlive());
    EXPECT_EQ(copy.GetTimeout(), 3s);
    // The copy was made without naming an allocator, so its bindings use the default one.
    EXPECT_EQ(copy.GetBindings().get_allocator().GetAllocator(), GetDefaultAllocator());
}

TEST(Rest_configuration_store, add_replaces_by_id_and_get_copies)
{
    auto& store = ConfigurationManagerType<Configuration>::Instance();
    EXPECT_EQ(&store, &ConfigurationManagerType<Configuration>::Instance());
    try {
        store.Get("absent");
        FAIL() << "no exception";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Configuration for instance 'absent' not found");
    }
    Configuration first("store-test");
    first.SetCacheSize(1);
    store.Add(first);
    Configuration second("store-test");
    second.SetCacheSize(2);
    store.Add(second);
    EXPECT_EQ(store.Get("store-test").GetCacheSize(), 2u);
    // The id is that of a stored entry, so this shows that a refused Add does not replace it: the
    // cache size stays 2.
    Configuration invalid("store-test");
    invalid.SetBindings(std::vector<Binding>{Binding("")});
    EXPECT_THROW(store.Add(invalid), ConfigurationException);
    EXPECT_EQ(store.Get("store-test").GetCacheSize(), 2u);
}

// An update changes only what it sets in the entry; a change that does not
// validate leaves the entry as it was, and an entry that is not there is told.
TEST(Rest_configuration_store, update_changes_the_entry_in_place)
{
    auto& store = ConfigurationManagerType<Configuration>::Instance();
    Configuration entry("update-test");
    entry.SetCacheSize(7);
    store.Add(entry);
    EXPECT_TRUE(store.Update("update-test", [](Configuration& c) {
        c.SetBindings(std::vector<Binding>{Binding("127.0.0.1", 8080)});
    }));
    Configuration updated = store.Get("update-test");
    // The cache size of 7 survives because the change works on the stored entry's values, not on a
    // fresh record, whose size would be 1024.
    EXPECT_EQ(updated.GetCacheSize(), 7u);
    ASSERT_EQ(updated.GetBindings().size(), 1u);
    EXPECT_EQ(updated.GetBindings().at(0).GetPort(), 8080);
    EXPECT_THROW(store.Update("update-test", [](Configuration& c) { c.SetBindings(std::vector<Binding>{Binding("")}); }),
                 ConfigurationException);
    EXPECT_EQ(store.Get("update-test").GetBindings().at(0).GetPort(), 8080);
    // For an unknown id the change must not run at all, since there is no entry to give it.
    bool called = false;
    EXPECT_FALSE(store.Update("update-absent", [&called](Configuration&) { called = true; }));
    EXPECT_FALSE(called);
}

// Four threads each make 100 rounds over five ids, so an id is written 20 times per thread and all
// threads compete for its first insertion. The sizes written are 0 to 3; a record seen before its
// size was set would show 1024.
TEST(Rest_configuration_store, concurrent_adds_and_gets)
{
    auto& store = ConfigurationManagerType<Configuration>::Instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The counter t is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 100; ++i) {
                Configuration c("race-" + std::to_string(i % 5));
                c.SetCacheSize(static_cast<std::uint64_t>(t));
                store.Add(c);
                // Another thread may replace the entry between Add and Get, so the thread cannot
                // expect its own number back, only one below 4.
                EXPECT_LT(store.Get(c.GetId()).GetCacheSize(), 4u);
            }
        });
    }
    // Destroying a thread that is still joinable ends the process, so all are joined before the
    // vector goes.
    for (auto& thread : threads) {
        thread.join();
    }
}

} // namespace
} // namespace ara::rest::config
