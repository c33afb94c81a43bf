#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/file_system.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::log::LogLevel;
using configuration_helper::ClientConfigurationManager;
using configuration_helper::Kvs_backend;
using configuration_helper::PortConfiguration;
using nlohmann::json;

ClientConfigurationManager from_text(const std::string& text) { return ClientConfigurationManager(json::parse(text)); }

TEST(ClientConfigurationFile, MissingFileKeepsDefaults)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    const auto path = dir.file("ara_PM.json");
    const ClientConfigurationManager configuration(path);
    EXPECT_EQ(configuration.backend, Kvs_backend::daemon);
    EXPECT_TRUE(configuration.socket_path.empty());
    EXPECT_TRUE(configuration.application_id.empty());
    EXPECT_TRUE(configuration.port_mappings.empty());
    EXPECT_TRUE(configuration.fileproxy_mappings.empty());
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "configuration: configuration file does not exist " + path));
}

TEST(ClientConfigurationFile, InvalidContentIsRejected)
{
    nx::testing::Temp_dir dir;
    for (const std::string content : {"", "{", R"({"kvsbackend":"json"} trailing)", "\xff"}) {
        const auto path = dir.write("ara_PM.json", content);
        try {
            ClientConfigurationManager configuration(path);
            ADD_FAILURE() << content;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "not a valid JSON file: " + path);
        }
    }
}

TEST(ClientConfigurationFile, ValidFileIsApplied)
{
    nx::testing::Temp_dir dir;
    const auto path = dir.write("ara_PM.json", R"({"kvsbackend":"sqlite","application_id":"app",
        "kvsdbmappings":[{"shortname":"p","path":"/data/p.db"}]})");
    const ClientConfigurationManager configuration(path);
    EXPECT_EQ(configuration.backend, Kvs_backend::sqlite);
    EXPECT_EQ(configuration.application_id, "app");
    EXPECT_EQ(configuration.port_mappings.at("p").database_path, "/data/p.db");
}

TEST(ClientConfigurationBackend, TextSelectsBackend)
{
    struct Case {
        std::string member; // JSON text of "kvsbackend", empty for absent
        Kvs_backend expected;
    };
    const std::vector<Case> table{
        {"", Kvs_backend::daemon},        {R"("")", Kvs_backend::daemon},       {R"("daemon")", Kvs_backend::daemon},
        {R"("json")", Kvs_backend::json}, {R"("sqlite")", Kvs_backend::sqlite}, {R"("none")", Kvs_backend::none},
        {R"("JSON")", Kvs_backend::none}, {R"("files")", Kvs_backend::none},
    };
    for (const auto& entry : table) {
        std::string text = R"({"application_id":"a","unix_domain_socket_path":"/nonexistent/s")";
        if (!entry.member.empty()) {
            text += R"(,"kvsbackend":)" + entry.member;
        }
        text += "}";
        EXPECT_EQ(from_text(text).backend, entry.expected) << text;
    }
}

TEST(ClientConfigurationBackend, DaemonNeedsApplicationAndSocket)
{
    nx::testing::Log_capture log;
    try {
        from_text(R"({"kvsbackend":"daemon"})");
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "client configuration for backend daemon is missing required settings: "
                     "application_id,unix_domain_socket_path,");
    }
    // The start-up line is written before the error is raised.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kInfo,
                                "starting client with configuration: application id=, socket path =, backend=daemon, "
                                "port mappings={}, file proxy mappings="));

    // An empty application id is present, not missing.
    EXPECT_NO_THROW(from_text(R"({"application_id":"","unix_domain_socket_path":"/s"})"));
    // Other backends do not look at the missing keys and keep no socket path.
    const auto json_backend = from_text(R"({"kvsbackend":"json","unix_domain_socket_path":"/s"})");
    EXPECT_TRUE(json_backend.socket_path.empty());
    EXPECT_THROW(from_text(R"({"application_id":5,"kvsbackend":"json"})"), json::type_error);
    EXPECT_THROW(from_text(R"({"application_id":"a","unix_domain_socket_path":true})"), json::type_error);
    EXPECT_THROW(from_text(R"({"kvsbackend":3})"), json::type_error);
}

TEST(ClientConfigurationBackend, SocketFileExistenceIsAWarningOnly)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    const auto missing = dir.file("persistd.sock");
    const auto configuration = from_text(R"({"application_id":"a","unix_domain_socket_path":")" + missing + R"("})");
    EXPECT_EQ(configuration.socket_path, missing);
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "\"client socket path " + missing + "\" does not exist."));

    log.clear();
    const auto present = dir.write("present.sock", "");
    from_text(R"({"application_id":"a","unix_domain_socket_path":")" + present + R"("})");
    EXPECT_FALSE(log.contains_prefix(LogLevel::kWarn, "\"client socket path"));
}

TEST(ClientConfigurationPorts, MappingsAndPropertiesMerge)
{
    const auto configuration = from_text(R"({
        "kvsbackend": "json",
        "kvs_initial_data_mappings": [{"port_name": "both", "path": "/init/both.json"},
                                      {"port_name": "init_only", "path": "/init/a.json"},
                                      {"port_name": "init_only", "path": "/init/b.json"},
                                      {"port_name": "", "path": "/init/skipped.json"},
                                      {"port_name": "no_path"}],
        "kvsdbmappings": [{"shortname": "db_only", "path": "/db/d.json"},
                          {"shortname": "init_only", "path": "/db/i.json"}],
        "kvs_properties": [{"port_name": "both", "initial_data": "", "db_path": "/db/both.json"},
                           {"port_name": "plain"},
                           {"port_name": "cached", "caching_settings": {"flush_limit": 80}},
                           {"port_name": "uncached", "caching_settings": {}},
                           {"port_name": "flash", "flash_protection": false,
                            "caching_settings": {"cache_enabled": true, "flush_limit": 0.75}}]
    })");
    const auto& ports = configuration.port_mappings;
    ASSERT_EQ(ports.size(), 7U);

    EXPECT_EQ(ports.at("both").initial_data_path, "/init/both.json");
    EXPECT_EQ(ports.at("both").database_path, "/db/both.json");

    // The later duplicate wins; the database mapping leaves the rest alone.
    EXPECT_EQ(ports.at("init_only").initial_data_path, "/init/b.json");
    EXPECT_EQ(ports.at("init_only").database_path, "/db/i.json");
    EXPECT_TRUE(ports.at("init_only").flash_protected);

    const auto& db_only = ports.at("db_only");
    EXPECT_EQ(db_only.name, "db_only");
    EXPECT_EQ(db_only.database_path, "/db/d.json");
    EXPECT_TRUE(db_only.initial_data_path.empty());

    const auto& plain = ports.at("plain");
    EXPECT_FALSE(plain.flash_settings_configured);
    EXPECT_TRUE(plain.flash_protected);
    EXPECT_FALSE(plain.cache_settings_configured);

    const auto& cached = ports.at("cached");
    EXPECT_TRUE(cached.cache_settings_configured);
    EXPECT_FALSE(cached.cache_enabled);
    EXPECT_EQ(cached.cache_flush_limit, 80.0);

    EXPECT_FALSE(ports.at("uncached").cache_settings_configured);

    const auto& flash = ports.at("flash");
    EXPECT_TRUE(flash.flash_settings_configured);
    EXPECT_FALSE(flash.flash_protected);
    EXPECT_TRUE(flash.cache_enabled);
    EXPECT_EQ(flash.cache_flush_limit, 0.75);
}

TEST(ClientConfigurationPorts, BadEntriesAreLoggedAndSkipped)
{
    nx::testing::Log_capture log;
    const auto configuration = from_text(R"({
        "kvsbackend": "json",
        "kvsdbmappings": [{"shortname": "created", "path": "/db/c"}],
        "kvs_properties": [{"port_name": "bad", "flash_protection": "yes"},
                           {"port_name": "created", "flash_protection": "yes"},
                           {"initial_data": "/x"},
                           {"port_name": "limit", "caching_settings": {"flush_limit": "80"}},
                           {"port_name": "good"}]
    })");
    const auto& ports = configuration.port_mappings;
    EXPECT_EQ(ports.count("bad"), 0U);
    EXPECT_EQ(ports.count("limit"), 0U);
    EXPECT_EQ(ports.count("good"), 1U);
    // Created by another mapping: stays as that mapping left it.
    EXPECT_EQ(ports.at("created").database_path, "/db/c");
    EXPECT_FALSE(ports.at("created").flash_settings_configured);

    EXPECT_EQ(log.count_in("PM", LogLevel::kError,
                           "Bad port entry: [json.exception.type_error.302] type must be boolean, but is string"),
              2U);
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Bad port entry: Port name entry either missing or empty."));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError,
                                "Bad port entry: [json.exception.type_error.302] type must be number, but is string"));
}

TEST(ClientConfigurationPorts, PropertiesOfAnyShapeAreIterated)
{
    nx::testing::Log_capture log;
    const auto as_object = from_text(R"({"kvsbackend":"json","kvs_properties":{"x":{"port_name":"p1"},
                                         "y":{"port_name":"p2"}}})");
    EXPECT_EQ(as_object.port_mappings.size(), 2U);

    const auto as_scalar = from_text(R"({"kvsbackend":"json","kvs_properties":5})");
    EXPECT_TRUE(as_scalar.port_mappings.empty());
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Bad port entry: Port name entry either missing or empty."));

    const auto as_null = from_text(R"({"kvsbackend":"json","kvs_properties":null})");
    EXPECT_TRUE(as_null.port_mappings.empty());
}

TEST(ClientConfigurationPorts, UnusablePathsAreWarnings)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    const auto initial = dir.file("missing_initial.json");
    const auto database = dir.file("missing_dir/db.sqlite");
    const auto configuration = from_text(R"({"kvsbackend":"json","kvs_properties":[{"port_name":"p",
        "initial_data":")" + initial + R"(","db_path":")" +
                                         database + R"("}]})");
    EXPECT_EQ(configuration.port_mappings.at("p").initial_data_path, initial);
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "\"initial data \"" + initial + "\" is not readable."));
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kWarn, "\"db path \"" + database + "\"  is not writeable."));
}

TEST(ClientConfigurationPorts, MalformedMappingListsEndTheConstruction)
{
    EXPECT_THROW(from_text(R"({"kvsbackend":"json","kvsdbmappings":["p"]})"), json::type_error);
    EXPECT_THROW(from_text(R"({"kvsbackend":"json","kvsdbmappings":[{"shortname":"p","path":1}]})"), json::type_error);
    EXPECT_THROW(from_text(R"({"kvsbackend":"json","kvs_initial_data_mappings":[null]})"), json::type_error);
    // Not an array: ignored.
    EXPECT_TRUE(
        from_text(R"({"kvsbackend":"json","kvsdbmappings":{"shortname":"p","path":"/x"}})").port_mappings.empty());
}

TEST(ClientConfigurationFiles, FileStorages)
{
    nx::testing::Log_capture log;
    const auto configuration = from_text(R"({"kvsbackend":"json","fileproxymappings":[
        {"shortname":"logs","files":[{"shortname":"k1","path":"/f/1"},{"shortname":"k2","path":"/f/2"},
                                     {"shortname":"nopath"},{"path":"/f/noname"}]},
        {"shortname":"twice","files":[{"shortname":"a","path":"/a"}]},
        {"shortname":"twice","files":[{"shortname":"b","path":"/b"}]}]})");
    EXPECT_EQ(configuration.get_fileproxy_mapping("logs"),
              (std::map<std::string, std::string>{{"k1", "/f/1"}, {"k2", "/f/2"}}));
    EXPECT_EQ(configuration.get_fileproxy_mapping("twice"), (std::map<std::string, std::string>{{"b", "/b"}}));
    EXPECT_TRUE(configuration.get_fileproxy_mapping("unknown").empty());
    EXPECT_FALSE(log.contains_in("PM", LogLevel::kWarn, "configuration: fileproxy is not an array"));
    EXPECT_TRUE(log.contains_prefix(LogLevel::kInfo,
                                    "starting client with configuration: application id=, "
                                    "backend=json, port mappings={}, file proxy mappings="
                                    "logs{k1:/f/1k2:/f/2}twice{b:/b}"));
}

TEST(ClientConfigurationFiles, NonArrayFileStorages)
{
    struct Case {
        std::string member;
        bool warns;
    };
    const std::vector<Case> table{
        {"null", false}, {"[]", false}, {"{}", false}, {R"({"a":1})", true}, {"5", true}, {R"("x")", true},
    };
    for (const auto& entry : table) {
        nx::testing::Log_capture log;
        const auto configuration = from_text(R"({"kvsbackend":"json","fileproxymappings":)" + entry.member + "}");
        EXPECT_TRUE(configuration.fileproxy_mappings.empty()) << entry.member;
        EXPECT_EQ(log.contains_in("PM", LogLevel::kWarn, "configuration: fileproxy is not an array"), entry.warns)
            << entry.member;
    }
    EXPECT_THROW(from_text(R"({"kvsbackend":"json","fileproxymappings":[{"shortname":1}]})"), json::type_error);
}

TEST(ClientConfigurationText, StartUpLineInDaemonForm)
{
    nx::testing::Log_capture log;
    from_text(R"({"application_id":"diag","unix_domain_socket_path":"/nonexistent/persistd.sock",
        "kvs_properties":[{"port_name":"dem","flash_protection":true,
                           "caching_settings":{"cache_enabled":true,"flush_limit":0.5}}]})");
    EXPECT_TRUE(log.contains_in(
        "PM", LogLevel::kInfo,
        "starting client with configuration: application id=diag, socket path =/nonexistent/persistd.sock, "
        "backend=, port mappings={dem:name=dem, initial data path=, flash settings configured=true , flash "
        "protected=true, cache settings configured=true, cache enabled=true, cache flush limit=0.500000}, file "
        "proxy mappings="));
}

TEST(ClientConfigurationText, PortForms)
{
    PortConfiguration port;
    port.name = "p";
    port.initial_data_path = "/i";
    port.database_path = "/d";
    EXPECT_EQ(configuration_helper::get_json_port_configuration_string(port), "name=p, database path=/d");
    EXPECT_EQ(configuration_helper::get_daemon_port_configuration_string(port),
              "name=p, initial data path=/i, flash settings configured=false, cache settings configured=false");

    port.flash_settings_configured = true;
    port.flash_protected = false;
    port.cache_settings_configured = true;
    EXPECT_EQ(configuration_helper::get_daemon_port_configuration_string(port),
              "name=p, initial data path=/i, flash settings configured=true , flash protected=false, cache settings "
              "configured=true, cache enabled=false");

    const std::map<std::string, PortConfiguration> ports{{"p", port}, {"q", PortConfiguration{}}};
    EXPECT_EQ(configuration_helper::get_port_mappings_string(ports, false, "->"),
              "{p->name=p, database path=/dq->name=, database path=}");
    EXPECT_EQ(configuration_helper::get_map_as_string({{"a", "1"}, {"b", "2"}}, "="), "{a=1b=2}");
    EXPECT_EQ(configuration_helper::get_map_as_string({}, "="), "{}");
    EXPECT_EQ(configuration_helper::get_file_proxy_mappings_string({}), "");
    EXPECT_EQ(configuration_helper::configuration_filename(), "ara_PM.json");
    EXPECT_EQ(configuration_helper::get_configuration_directory(), "/etc");
}

TEST(ClientConfigurationText, BackendPrintsItsText)
{
    const std::vector<std::pair<Kvs_backend, std::string>> table{{Kvs_backend::none, "none"},
                                                                 {Kvs_backend::json, "json"},
                                                                 {Kvs_backend::sqlite, "sqlite"},
                                                                 {Kvs_backend::daemon, "daemon"}};
    for (const auto& [backend, text] : table) {
        std::ostringstream out;
        out << backend;
        EXPECT_EQ(out.str(), text);
    }
    std::ostringstream out;
    EXPECT_THROW(out << static_cast<Kvs_backend>(4), std::out_of_range);
}

// The process-wide object is built once per process, so each search runs in
// a child of its own.
int search_in_child(const std::string& working_directory, Kvs_backend expected)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(working_directory.c_str()) != 0) {
            ::_exit(2);
        }
        try {
            ::_exit(ClientConfigurationManager::get_instance().backend == expected ? 0 : 1);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(ClientConfigurationSearch, WorkingDirectoryIsTheLastResort)
{
    if (configuration_helper::file_exists("/etc/ara_PM.json") ||
        configuration_helper::file_exists(configuration_helper::get_executable_directory() + "ara_PM.json")) {
        NX_SKIP_BY_DESIGN("a client configuration in /etc or beside the test takes precedence");
    }
    nx::testing::Temp_dir with_file;
    with_file.write("ara_PM.json", R"({"kvsbackend":"sqlite"})");
    EXPECT_EQ(search_in_child(with_file.path(), Kvs_backend::sqlite), 0);

    nx::testing::Temp_dir without_file;
    EXPECT_EQ(search_in_child(without_file.path(), Kvs_backend::daemon), 0);
}

// The search in a child with a private mount namespace whose /etc and
// executable folder are the given folders. Exit 20: no namespace here.
int search_in_namespace(const std::string& etc, const std::string& beside, const std::string& working,
                        Kvs_backend expected)
{
    const std::string executable_directory = configuration_helper::get_executable_directory();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(20);
        }
        if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(beside.c_str(), executable_directory.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::chdir(working.c_str()) != 0) {
            ::_exit(2);
        }
        try {
            ::_exit(ClientConfigurationManager::get_instance().backend == expected ? 0 : 1);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// /etc comes before the executable's folder, which comes before the
// working directory.
TEST(ClientConfigurationSearch, EtcThenBesideTheExecutableThenTheWorkingDirectory)
{
    nx::testing::Temp_dir etc;
    nx::testing::Temp_dir empty_etc;
    nx::testing::Temp_dir beside;
    nx::testing::Temp_dir working;
    etc.write("ara_PM.json", R"({"kvsbackend":"sqlite"})");
    beside.write("ara_PM.json", R"({"kvsbackend":"json"})");
    working.write("ara_PM.json", R"({"kvsbackend":"none"})");
    const int first = search_in_namespace(etc.path(), beside.path(), working.path(), Kvs_backend::sqlite);
    if (first == 20) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(first, 0) << "/etc first";
    EXPECT_EQ(search_in_namespace(empty_etc.path(), beside.path(), working.path(), Kvs_backend::json), 0)
        << "then beside the executable";
}

TEST(ClientConfigurationInstance, CreateInstanceReplacesTheProcessWideObject)
{
    auto& instance = ClientConfigurationManager::get_instance();
    auto& replaced = ClientConfigurationManager::create_instance(
        json::parse(R"({"kvsbackend":"json","application_id":"x","fileproxymappings":
                        [{"shortname":"s","files":[{"shortname":"k","path":"/p"}]}]})"));
    EXPECT_EQ(&instance, &replaced);
    EXPECT_EQ(instance.backend, Kvs_backend::json);
    EXPECT_EQ(instance.get_fileproxy_mapping("s").at("k"), "/p");

    // A failing build leaves the object as it was.
    nx::testing::Temp_dir dir;
    EXPECT_THROW(ClientConfigurationManager::create_instance(dir.write("bad.json", "{")), std::runtime_error);
    EXPECT_EQ(instance.application_id, "x");

    // A missing file resets to the defaults.
    ClientConfigurationManager::create_instance(dir.file("missing.json"));
    EXPECT_EQ(instance.backend, Kvs_backend::daemon);
    EXPECT_TRUE(instance.application_id.empty());
    EXPECT_TRUE(instance.fileproxy_mappings.empty());
}

} // namespace
