#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/server_configuration_manager.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::log::LogLevel;
using configuration_helper::ServerConfigurationManager;
using nlohmann::json;

class ServerConfiguration : public ::testing::Test {
protected:
    // A complete configuration whose directories exist and are usable.
    json complete() const
    {
        return json{
            {"unix_domain_socket_path", dir.file("persistd.sock")},
            {"com_socket_name", "/run/com.sock"},
            {"database_base_dir", dir.path()},
            {"limits", dir.path()},
            {"flash_protection", true},
            {"stats", dir.file("stats.json")},
            {"instance_id", "1"},
            {"caching_settings", {{"cache_size", "10M"}, {"default_cache_usage", true}}},
        };
    }

    nx::testing::Temp_dir dir;
};

TEST_F(ServerConfiguration, CompleteConfigurationIsRead)
{
    auto text = complete();
    text["secondary_db_dir"] = dir.path();
    text["secondary_db_apps"] = json::parse(R"([{"application_id":"a","port_name":"p"},{"application_id":"b"}])");
    text["enable_stats_journaling"] = true;
    text["enable_sqlite_iocap_safe_append"] = true;
    text["com_socket_polling_timeout"] = 5;

    const ServerConfigurationManager configuration(text);
    EXPECT_EQ(configuration.socket_path, dir.file("persistd.sock"));
    EXPECT_EQ(configuration.com_socket_name, "/run/com.sock");
    EXPECT_EQ(configuration.database_base_dir, dir.path());
    EXPECT_EQ(configuration.limits_folder, dir.path());
    EXPECT_TRUE(configuration.flash_protection);
    EXPECT_EQ(configuration.stats_file, dir.file("stats.json"));
    EXPECT_EQ(configuration.old_stats_file, dir.file("stats.json") + ".old");
    EXPECT_EQ(configuration.instance_id, "1");
    EXPECT_EQ(configuration.cache_size, 10000000U);
    EXPECT_TRUE(configuration.default_cache_usage);
    EXPECT_EQ(configuration.com_socket_polling_timeout, 5U);
    EXPECT_TRUE(configuration.enable_stats_journaling);
    EXPECT_TRUE(configuration.enable_sqlite_iocap_safe_append);
    EXPECT_FALSE(configuration.enable_sqlite_without_rowid);
    EXPECT_FALSE(configuration.read_only_state);
    EXPECT_FALSE(configuration.secondary_db_read_only);
    const std::vector<std::pair<std::string, std::string>> apps{{"a", "p"}, {"b", ""}};
    EXPECT_EQ(configuration.secondary_db_apps, apps);
    EXPECT_EQ(configuration.secondary_db_apps_text,
              R"(secondary_db_apps =[{"application_id":"a","port_name":"p"},{"application_id":"b"}])");
}

TEST_F(ServerConfiguration, PollingTimeout)
{
    const std::vector<std::pair<json, std::uint32_t>> table{{json(), 60}, {json(0), 60}, {json(5), 5}};
    for (const auto& [value, expected] : table) {
        auto text = complete();
        if (!value.is_null()) {
            text["com_socket_polling_timeout"] = value;
        }
        EXPECT_EQ(ServerConfigurationManager(text).com_socket_polling_timeout, expected) << value;
    }
}

TEST_F(ServerConfiguration, SecondaryAppsNeedASecondaryDirectory)
{
    auto text = complete();
    text["secondary_db_dir"] = "";
    text["secondary_db_apps"] = json::parse(R"([{"application_id":"a","port_name":"p"}])");
    const ServerConfigurationManager configuration(text);
    EXPECT_TRUE(configuration.secondary_db_apps.empty());
    EXPECT_TRUE(configuration.secondary_db_apps_text.empty());
}

TEST_F(ServerConfiguration, MissingSettingsAreListedAlphabetically)
{
    struct Case {
        std::vector<std::string> removed;
        json cache_settings; // null keeps the complete one
        std::string message;
    };
    const std::vector<Case> table{
        {{"caching_settings", "stats"},
         json(),
         "daemon configuration is missing the following configuration setting(s): caching_settings,stats,"},
        {{"unix_domain_socket_path", "com_socket_name", "database_base_dir", "limits", "flash_protection", "stats",
          "instance_id", "caching_settings"},
         json(),
         "daemon configuration is missing the following configuration setting(s): caching_settings,com_socket_name,"
         "database_base_dir,flash_protection,instance_id,limits,stats,unix_domain_socket_path,"},
        {{},
         json("10M"),
         "daemon configuration cache settings is missing the following setting(s): cache_size,default_cache_usage,"},
        {{},
         json::object({{"cache_size", "1"}}),
         "daemon configuration cache settings is missing the following setting(s): default_cache_usage,"},
    };
    for (const auto& entry : table) {
        auto text = complete();
        for (const auto& key : entry.removed) {
            text.erase(key);
        }
        if (!entry.cache_settings.is_null()) {
            text["caching_settings"] = entry.cache_settings;
        }
        try {
            ServerConfigurationManager configuration(text);
            ADD_FAILURE() << entry.message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), entry.message);
        }
    }
}

TEST_F(ServerConfiguration, WrongTypesRaiseTheLibraryError)
{
    auto number_size = complete();
    number_size["caching_settings"]["cache_size"] = 100;
    EXPECT_THROW(ServerConfigurationManager{number_size}, json::type_error);

    auto text_flag = complete();
    text_flag["flash_protection"] = "true";
    EXPECT_THROW(ServerConfigurationManager{text_flag}, json::type_error);

    auto text_timeout = complete();
    text_timeout["com_socket_polling_timeout"] = "5";
    EXPECT_THROW(ServerConfigurationManager{text_timeout}, json::type_error);
}

// A number that its field cannot hold has no value there: it is refused with
// the field's name instead of being converted into an undefined one.
TEST_F(ServerConfiguration, ANumberBeyondItsFieldRaisesWithTheFieldsName)
{
    for (const double number : {1e30, 4294967296.5, -1.5}) {
        auto text = complete();
        text["com_socket_polling_timeout"] = number;
        try {
            ServerConfigurationManager configuration{text};
            ADD_FAILURE() << number << " read as " << configuration.com_socket_polling_timeout;
        } catch (const json::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find("number out of range for com_socket_polling_timeout"),
                      std::string::npos)
                << error.what();
        }
    }
    auto within = complete();
    within["com_socket_polling_timeout"] = 4294967295.5;
    EXPECT_EQ(ServerConfigurationManager(within).com_socket_polling_timeout, 4294967295U);
}

TEST(ServerConfigurationCacheSize, Texts)
{
    const std::vector<std::pair<std::string, std::uint32_t>> table{
        {"10M", 10000000U}, {"10m", 10000000U}, {"2G", 2000000000U}, {"512k", 512000U},
        {"512K", 512000U},  {"100", 100U},      {"10MB", 10U},       {"10 M", 10U},
        {"10Mi", 10U},      {"", 0U},           {" 7", 7U},          {"4294967295", 4294967295U},
    };
    for (const auto& [text, expected] : table) {
        EXPECT_EQ(ServerConfigurationManager::get_cache_size_from_string(text), expected) << text;
    }
}

TEST(ServerConfigurationCacheSize, BadTexts)
{
    EXPECT_THROW(ServerConfigurationManager::get_cache_size_from_string("M"), std::invalid_argument);
    EXPECT_THROW(ServerConfigurationManager::get_cache_size_from_string("99999999999999999999999"), std::out_of_range);
    const std::vector<std::pair<std::string, std::string>> overflows{
        {"5G", "Casting value '5000000000' would overflow"},
        {"4294967296", "Casting value '4294967296' would overflow"},
        {"4294968k", "Casting value '4294968000' would overflow"},
    };
    for (const auto& [text, message] : overflows) {
        try {
            static_cast<void>(ServerConfigurationManager::get_cache_size_from_string(text));
            ADD_FAILURE() << text;
        } catch (const std::overflow_error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST_F(ServerConfiguration, UnusableDirectoriesAreWarnings)
{
    nx::testing::Log_capture log;
    const auto missing = dir.file("missing");
    auto text = complete();
    text["unix_domain_socket_path"] = missing + "/persistd.sock";
    text["database_base_dir"] = missing;
    text["secondary_db_dir"] = missing;
    text["limits"] = missing;

    const ServerConfigurationManager configuration(text);
    EXPECT_TRUE(configuration.read_only_state);
    EXPECT_TRUE(configuration.secondary_db_read_only);
    EXPECT_TRUE(
        log.contains_in("PM", LogLevel::kWarn, "daemon socket path " + missing + "/persistd.sockis not writeable."));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "database directory " + missing + " is not writeable."));
    EXPECT_TRUE(
        log.contains_in("PM", LogLevel::kWarn, "secondary database directory " + missing + "is not writeable."));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "limits folder " + missing + " is not readable."));
}

TEST_F(ServerConfiguration, DatabaseDirectoryWithoutWritePermission)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to switch to an unprivileged user");
    }
    ::chmod(dir.path().c_str(), 0755);
    const auto text = complete();
    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  const ServerConfigurationManager configuration(text);
                  return configuration.read_only_state;
              }),
              0);
}

TEST_F(ServerConfiguration, FileReading)
{
    nx::testing::Log_capture log;
    const auto missing = dir.file("missing.json");
    const ServerConfigurationManager defaults(missing);
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "configuration: configuration file does not exist " + missing));
    EXPECT_TRUE(defaults.socket_path.empty());
    EXPECT_EQ(defaults.com_socket_polling_timeout, 60U);
    EXPECT_EQ(defaults.cache_size, 0U);
    EXPECT_FALSE(defaults.read_only_state); // no access check without a file

    const auto bad = dir.write("bad.json", "{\"stats\":");
    try {
        ServerConfigurationManager configuration(bad);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "not a valid JSON file: " + bad);
    }

    const auto good = dir.write("ara_PM.json", complete().dump());
    EXPECT_EQ(ServerConfigurationManager(good).instance_id, "1");

    // Nested deeper than any configuration, a file is not read as one: the
    // secondary applications' member is printed as it is read, which
    // recursed once per level until the stack ended. As deep as the bound,
    // it is read.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string deep_text = complete().dump();
    deep_text.insert(deep_text.size() - 1, ",\"secondary_db_apps\":" + nested(100000));
    const auto deep = dir.write("deep.json", deep_text);
    try {
        ServerConfigurationManager configuration(deep);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "not a valid JSON file: " + deep + " (nested more than 64 levels deep)");
    }
    std::string deep_enough_text = complete().dump();
    deep_enough_text.insert(deep_enough_text.size() - 1, ",\"note\":" + nested(63));
    EXPECT_EQ(ServerConfigurationManager(dir.write("deep_enough.json", deep_enough_text)).instance_id, "1");
}

TEST_F(ServerConfiguration, CreateInstanceReplacesEveryMember)
{
    auto& instance = ServerConfigurationManager::get_instance();
    auto text = complete();
    text["database_base_dir"] = dir.file("missing");
    ServerConfigurationManager::create_instance(text);
    EXPECT_TRUE(instance.read_only_state);

    auto& again = ServerConfigurationManager::create_instance(complete());
    EXPECT_EQ(&again, &instance);
    EXPECT_FALSE(instance.read_only_state);
    EXPECT_EQ(instance.cache_size, 10000000U);

    ServerConfigurationManager::create_instance(dir.file("missing.json"));
    EXPECT_TRUE(instance.instance_id.empty());
}

} // namespace
