/*
 * Checks the parts of the backend that need no serving thread: counting clients and sharing out
 * the cache, reading cache settings from an opening request, judging client names and naming their
 * files, and the repository's answer to pairs it does not know. The plain functions are called
 * directly. The cache settings also need a connection and the shared configuration, so their
 * fixture sets up a socket pair and known values first.
 */
#include "kvs_backend/kvs_backend_repository.h"

#include <cmath>
#include <limits>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/server_configuration_manager.h"
#include "configuration_helper/socket.h"
#include "kvs_backend/client_names.h"
#include "kvs_backend/exceptions.h"

namespace kvs_backend {
namespace {

using nlohmann::json;

TEST(Repository_limits, CountsConfiguredPorts)
{
    // Ports are counted, not applications: two for a, one for b, and one for c, which has a
    // port_name and no ports list. An empty list adds nothing, unlike a missing one.
    const json limits = json::parse(R"([
        {"application_id":"a","ports":[{"port_name":"1"},{"port_name":"2"}]},
        {"application_id":"b","ports":[{"port_name":"3"}]},
        {"application_id":"c","port_name":"4"}])");
    EXPECT_EQ(parse_number_of_clients(limits), 4U);
    EXPECT_EQ(parse_number_of_clients(nullptr), 0U);
    EXPECT_EQ(parse_number_of_clients(json::parse(R"([{"application_id":"a","ports":[]}])")), 0U);
    EXPECT_EQ(cache_size_per_connection(1000000, 4), 250000U);
    EXPECT_EQ(cache_size_per_connection(1000000, 0), 0U);
}

class Cache_settings_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        peer = pair[1];
        connection =
            std::make_unique<configuration_helper::JsonSocket>(std::make_unique<configuration_helper::Socket>(pair[0]));
        auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
        configuration.cache_size = 1000;
        configuration.default_cache_usage = true;
    }
    void TearDown() override { ::close(peer); }

    Cache_settings settings(const json& opening)
    {
        return repository.get_cache_settings(configuration_helper::JsonParser(opening.dump()), connection,
                                             json::array({json::object()}));
    }

    Kvs_backend_repository repository;
    std::unique_ptr<configuration_helper::JsonSocket> connection;
    int peer = -1;
};

TEST_F(Cache_settings_test, FlushLimitAndDefaults)
{
    struct Case {
        json opening;
        bool enabled;
        std::uint32_t flush;
    };
    // 0.125 and 0.5 are exact in binary, so 0.125 * 100 is exactly 12.5 and the expected 13 shows
    // that a half rounds up.
    for (const auto& c : std::vector<Case>{{json::object(), true, 50},
                                           {{{"cache_enabled", false}}, false, 50},
                                           {{{"cache_enabled", true}, {"flush_limit", 0.125}}, true, 13},
                                           {{{"cache_enabled", true}, {"flush_limit", 0.5}}, true, 50}}) {
        const auto result = settings(c.opening);
        EXPECT_EQ(result.enabled, c.enabled) << c.opening;
        EXPECT_EQ(result.size, 1000U);
        EXPECT_EQ(result.flush_limit_percentage, c.flush) << c.opening;
    }
    // 42949672.96 * 100 is 4294967296, one more than 32 bits hold, and -1 falls below the range.
    // 1e308 * 100 is infinite in a double and is reported differently. A client that asks for the
    // cache must also name a flush_limit, while an opening that names neither gets the defaults.
    EXPECT_THROW(settings({{"cache_enabled", true}, {"flush_limit", 42949672.96}}), std::overflow_error);
    EXPECT_THROW(settings({{"cache_enabled", true}, {"flush_limit", -1}}), std::overflow_error);
    EXPECT_THROW(settings({{"cache_enabled", true}, {"flush_limit", 1e308}}), std::invalid_argument);
    EXPECT_THROW(settings({{"cache_enabled", true}}), ExceptionPhysicalStorageError);
}

TEST(Client_names, OnlySafeUnambiguousNamesPass)
{
    EXPECT_TRUE(is_valid_client_name_pair("app", "port"));
    EXPECT_TRUE(is_valid_client_name_pair("app-1.x", "port_name-2"));
    EXPECT_TRUE(is_valid_client_name_pair("a_b", "c"));
    // The NUL case gives its length, 3, because the plain literal would end at the NUL and become
    // the valid name p.
    for (const auto& [app, port] : std::vector<std::pair<std::string, std::string>>{{"", "p"},
                                                                                    {"a", ""},
                                                                                    {"..", "p"},
                                                                                    {"a", ".."},
                                                                                    {"a/b", "p"},
                                                                                    {"a", "p/q"},
                                                                                    {"a", "../x"},
                                                                                    {"a", std::string("p\0q", 3)},
                                                                                    {"a b", "p"},
                                                                                    {std::string(101, 'a'), "p"}}) {
        EXPECT_FALSE(is_valid_client_name_pair(app, port)) << app << " / " << port;
    }
}

TEST(Client_names, PairsNeverShareAFileAndOldNamesStay)
{
    EXPECT_EQ(database_file_name("app", "port_name"), "app_port_name");
    EXPECT_EQ(database_file_name("a", "b_c"), "a_b_c");
    // An underscore in the application name becomes a tilde, so the first underscore left is the
    // separator. Joined plainly, a_b with c and a with b_c would share a_b_c, and a_ with _b and a
    // with __b would share a___b.
    EXPECT_EQ(database_file_name("a_b", "c"), "a~b_c");
    EXPECT_EQ(database_file_name("a_", "_b"), "a~__b");
    EXPECT_EQ(database_file_name("a", "__b"), "a___b");
}

TEST(Repository, RemovingAnUnknownEntryChangesNothing)
{
    Kvs_backend_repository repository;
    // The second argument only identifies the caller. With no entry started, the repository's own
    // address serves as well as another.
    repository.remove_entry({"a", "b"}, &repository);
    repository.set_inactive({"a", "b"}, &repository);
    EXPECT_FALSE(repository.has_clients_left());
    repository.clear();
}

TEST(Repository, NokMessageCarriesCauseOnlyWhenGiven)
{
    using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
    // Parsed before the comparison, so the order of the fields in the text does not matter.
    EXPECT_EQ(json::parse(Kvs_backend_repository::get_nok_message(word::database_already_in_use, "").get_json()),
              (json{{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}}));
    EXPECT_EQ(json::parse(Kvs_backend_repository::get_nok_message(word::fatal_storage_error, "x").get_json()),
              (json{{"Response", "Nok"}, {"Data", "FatalStorageError"}, {"Cause", "x"}}));
}

} // namespace
} // namespace kvs_backend
