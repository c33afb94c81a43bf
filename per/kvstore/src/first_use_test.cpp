// The process-wide tables of the persistency libraries are built on first
// use. Threads that use them first at the same moment (in a fresh process,
// where each use is the first) must find one table of each, built once and
// complete.
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "ara/per/key_value_storage.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration/file/keys.h"
#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/daemon_protocol_definitions.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "json_parser.h"
#include "keyvaluestorage_sqlite.h"
#include "kvs_record.h"
#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace ara::per {
namespace {

// Also the number of ports and files: thread t works on files named after t, so the threads share
// the process-wide tables but no storage.
constexpr int thread_count = 8;

// One array and one single value, so that reading needs both kinds of entry in the type table; the
// checksum is given once and left out once.
const char* const document =
    R"([{"checksum": 0, "key": "a", "value": {"sint8[]": [1, 2]}}, {"key": "b", "value": {"string": "x"}}])";

// The lambda's result is a description of the first trouble found, and an empty one means success.
// It runs in two phases, since the tables of the first need no configuration while create() does.
TEST(Process_tables, ThreadsThatUseThemFirstAtOnceFindOneOfEach)
{
    nx::testing::Temp_dir dir("kvstore_first_use_");
    const std::string text = nx::testing::run_in_fresh_process([&] {
        namespace protocol = configuration_helper::daemon_protocol_definitions;
        namespace keys = configuration::file::keys;
        std::string problem = nx::testing::at_once(thread_count, [&](int t, std::string& trouble) {
            // Each entry is the address of a singleton, a table or a string as this thread sees
            // it. The calls return references, so a table built twice would show up as differing
            // addresses. Addresses cannot show that a table is complete, which is why the lookups
            // below also use the contents.
            std::vector<const void*> tables{
                &configuration_helper::ClientConfigurationManager::get_instance(),
                &configuration_helper::ServerConfigurationManager::get_instance(),
                &keys::application_key(),
                &configuration_helper::get_logger(),
                &protocol::daemon_protocol_map(),
                &protocol::update_method_map(),
                &configuration_helper::initial_data_hash_key(),
                &KvsType::Impl::getKvsTypeAsString(KvsType::Type::kString),
                &KvsType::Impl::GetStatusAsString(KvsType::Status::kSuccess),
            };
            if (protocol::daemon_protocol_text(protocol::daemon_protocol_enum::set_value) != "SetValue" ||
                !(KvsType(1) == KvsType(1))) {
                trouble = "a word or a comparison is wrong";
            }
            // The file format's reading, writing and update-method tables.
            std::istringstream in(document);
            const KvsList values = JsonParser::parseKvsJson(in);
            // The two numbers of "a" must come back under the array name "sint8[]"; a value with
            // one item would be written as plain "sint8".
            if (values.size() != 2 || JsonParser::render_kvs_json(values).find("\"sint8[]\"") == std::string::npos) {
                trouble = "the JSON file tables are wrong";
            }
            // The daemon backend's record tables.
            KvsType value(static_cast<unsigned short>(3));
            // The constructor's 3 is already the first item, so adding 4 makes the two items
            // expected after the round trip through the record.
            value.AddArrayItem(KvsType(static_cast<unsigned short>(4)));
            std::string record;
            write_kvs_record(record, value);
            const KvsType back = read_kvs_record(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
            if (back.GetType() != KvsType::Type::kUInt16 || back.GetNumberOfArrayItems() != 2) {
                trouble = "the record tables are wrong";
            }
            // The direct SQLite backend's dispatch tables.
            const std::string file = dir.write("sqlite" + std::to_string(t) + ".db", "");
            // SQLite takes an empty file for a new database. The value 2.5 has an exact binary
            // form, so the comparison below needs no tolerance.
            KeyValueStorageSqlite storage(file);
            storage.setValue("f", KvsType(2.5f));
            if (storage.getValue("f").GetFloat() != 2.5f) {
                trouble = "the SQLite tables are wrong";
            }
            return tables;
        });
        if (!problem.empty()) {
            return problem;
        }
        // The backend table of create, once the configuration is set.
        nlohmann::json ports = nlohmann::json::array();
        for (int t = 0; t < thread_count; ++t) {
            const std::string name = "json" + std::to_string(t);
            ports.push_back({{"port_name", name}, {"db_path", dir.write(name + ".json", "[]")}});
        }
        // Set once, before the threads start, with the port names that they pass to create().
        configuration_helper::ClientConfigurationManager::create_instance(
            nlohmann::json{{"kvsbackend", "json"}, {"application_id", "first"}, {"kvs_properties", ports}});
        return nx::testing::at_once(thread_count, [](int t, std::string& trouble) {
            const auto backend = create("json" + std::to_string(t));
            if (!backend || backend->isReadOnly()) {
                trouble = "no writable JSON backend";
            }
            // There is no address to compare in this phase; what counts is the backend that each
            // thread got.
            return std::vector<const void*>{};
        });
    });
    EXPECT_EQ(text, "");
}

// An application that ends with exit() (or returns from main) while its
// other threads still use storages: the process-wide tables and the
// configuration are never destroyed, so those threads never reach freed
// memory while the statics go.
TEST(Process_tables, ThreadsStillAtWorkWhileExitRunsReachNoFreedTable)
{
    nx::testing::Temp_dir dir("kvstore_exit_");
    // Whether a thread touches a table just as the statics go is a matter of timing, so one clean
    // run proves little and the child is started repeatedly.
    for (int round = 0; round < nx::testing::rounds(10, 100); ++round) {
        nx::testing::Child_process::Options options;
        options.add_environment = {"KVSTORE_EXIT_DIR=" + dir.path()};
        const auto child =
            nx::testing::start_test_case("Process_tables.DISABLED_ChildExitsWhileItsThreadsUseStorages", options);
        ASSERT_TRUE(child->wait_for_exit()) << child->output();
        // Code 5 comes from the child's final std::exit, code 3 from a thread that read a wrong
        // value; a crash gives neither.
        ASSERT_TRUE(child->exited_with(5)) << "round " << round << ", exit code " << child->exit_code() << "\n"
                                           << child->output();
    }
}

// The DISABLED_ prefix keeps this out of a normal run, which its std::exit would cut short. The
// parent test starts it by name and passes the folder in the environment.
TEST(Process_tables, DISABLED_ChildExitsWhileItsThreadsUseStorages)
{
    const char* folder = std::getenv("KVSTORE_EXIT_DIR");
    ASSERT_NE(folder, nullptr);
    ara::log::InitLogging("KVSX", "exit while storing", ara::log::LogLevel::kError, static_cast<ara::log::LogMode>(0));
    nlohmann::json ports = nlohmann::json::array();
    for (int t = 0; t < thread_count; ++t) {
        const std::string name = "json" + std::to_string(t);
        const std::string path = std::string(folder) + "/" + name + ".json";
        // The rounds share one folder, so a child first gives its files fresh content in place of
        // what the last one left when it exited in mid-work.
        nx::testing::write_file(path, "[]");
        ports.push_back({{"port_name", name}, {"db_path", path}});
    }
    configuration_helper::ClientConfigurationManager::create_instance(
        nlohmann::json{{"kvsbackend", "json"}, {"application_id", "exit"}, {"kvs_properties", ports}});
    // Each thread's state lives in that thread; the count has no destructor.
    static std::atomic<int> rounds_done{0};
    for (int t = 0; t < thread_count; ++t) {
        const std::string sqlite_file = std::string(folder) + "/sqlite" + std::to_string(t) + ".db";
        nx::testing::write_file(sqlite_file, "");
        // Captured by value, as the detached thread outlives this loop pass and its variables.
        std::thread([t, sqlite_file] {
            namespace protocol = configuration_helper::daemon_protocol_definitions;
            KeyValueStorageSqlite direct(sqlite_file);
            for (int i = 0;; ++i) {
                // Built anew in each pass, unlike `direct`, so that opening a storage by its port
                // name also goes on while exit() runs.
                KeyValueStorage storage("json" + std::to_string(t));
                storage.SetValue("k", KvsType(i));
                storage.SyncToStorage();
                direct.setValue("f", KvsType(2.5f));
                const bool same = storage.GetValue("k") == KvsType(i) && direct.getValue("f").GetFloat() == 2.5f;
                std::string record;
                // The cast wraps after 65535 (65536 becomes 0), which does no harm because the
                // record is only checked for not being empty.
                KvsType recorded(static_cast<unsigned short>(i));
                write_kvs_record(record, recorded);
                // These reads are meant to touch the shared tables and the configuration during
                // exit; the 4096 is merely a bound that a damaged string's size would be likely to
                // break.
                const bool words =
                    protocol::daemon_protocol_text(protocol::daemon_protocol_enum::set_value) == "SetValue" &&
                    configuration_helper::ServerConfigurationManager::get_instance().socket_path.size() < 4096 &&
                    !KvsType::Impl::GetStatusAsString(KvsType::Status::kSuccess).empty() &&
                    !configuration::file::keys::application_key().empty() && !record.empty();
                if (!same || !words) {
                    // Ends the process at once without running static destructors. A std::exit
                    // here could run at the same time as the main thread's, which is undefined.
                    std::_Exit(3);
                }
                // Counted after a thread's first full pass only, so the total stops at
                // thread_count and by then each thread has used all the tables.
                if (i == 0) {
                    ++rounds_done;
                }
            }
        }).detach();
    }
    ASSERT_TRUE(nx::testing::eventually([] { return rounds_done.load() == thread_count; }));
    // Destroys the statics while the detached threads keep working, which is the situation under
    // test.
    std::exit(5);
}

} // namespace
} // namespace ara::per
