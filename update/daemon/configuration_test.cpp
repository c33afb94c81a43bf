// The configuration read from real files: the error of each kind of bad
// input, the number rule, A/B resolution through real symbolic links, and
// the persistent update data on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "daemon/persistent_data.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"

namespace {

using ara::ucm::Installer_configuration;
using ara::ucm::Persistent_data;
using nlohmann::json;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

json valid_configuration()
{
    return json::parse(R"({
      "primary_data_symlink": "data/primary", "primary_container_symlink": "containers/primary",
      "cluster_app_path": {"a": "data/a", "b": "data/b"}, "container_paths": {"a": "containers/a", "b": "containers/b"},
      "config_paths": {"app_config_for_PM_KVS": "etc/per"},
      "stage_paths": {"transferring": "transferring", "committed": "/committed"},
      "database_path": "data/db", "sys_block_device_path": "sys/block", "partition_image_path": "images",
      "hv_status_poll_interval_in_millisec": 250, "hv_status_poll_max_count": 10,
      "consistency_protected_paths": ["etc"]})");
}

class Ucm_configuration : public ::testing::Test {
protected:
    std::string root() const { return dir.path() + "/"; }
    std::string write(const json& document) const { return dir.write("ara_UCM.json", document.dump()); }
    Installer_configuration load(const json& document) const
    {
        return Installer_configuration(write(document), "//etc/adaptive/public.pem", root());
    }
    std::string error_of(const std::string& text) const
    {
        try {
            Installer_configuration(dir.write("ara_UCM.json", text), "key", root());
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "no error";
    }

    Temp_dir dir{"ucm_config_test_"};
};

TEST_F(Ucm_configuration, EachBadInputHasItsText)
{
    struct Case {
        std::string what;
        std::string text;
        std::string prefix;
    };
    json missing = valid_configuration();
    missing.erase("cluster_app_path");
    json wrong = valid_configuration();
    wrong["database_path"] = 5;
    json empty_pair = valid_configuration();
    empty_pair["cluster_app_path"] = json::object();
    json null_pair = valid_configuration();
    null_pair["cluster_app_path"] = nullptr;
    json no_b = valid_configuration();
    no_b["container_paths"] = {{"a", "x"}};
    json list_of_number = valid_configuration();
    list_of_number["consistency_protected_paths"] = {1};
    const Case cases[] = {
        {"not JSON", "{", "Configuration file has JSON format error: "},
        {"missing key", missing.dump(), "Configuration file missing key: "},
        {"wrong type", wrong.dump(), "Configuration file has value of wrong type: "},
        {"not an object", "[1]", "Configuration file has value of wrong type: "},
        {"empty pair", empty_pair.dump(), "Cluster data path configuration is incorrect (\"a\" or \"b\" path missing)"},
        {"null pair", null_pair.dump(), "Cluster data path configuration is incorrect (\"a\" or \"b\" path missing)"},
        {"no b", no_b.dump(), "Container path configuration is incorrect (\"a\" or \"b\" path missing)"},
        {"number in list", list_of_number.dump(), "Configuration file has value of wrong type: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.text).rfind(c.prefix, 0), 0U) << c.what << ": " << error_of(c.text);
    }
    EXPECT_NE(error_of(missing.dump()).find("cluster_app_path"), std::string::npos);
    try {
        Installer_configuration(dir.file("absent.json"), "key", root());
        ADD_FAILURE() << "no file";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to open JSON file " + dir.file("absent.json"));
    }
    // A pair given as a list of strings is not a configuration error the
    // reader knows: the library's iterator error passes unchanged.
    json array_pair = valid_configuration();
    array_pair["cluster_app_path"] = {"x"};
    EXPECT_THROW(load(array_pair), json::invalid_iterator);
}

TEST_F(Ucm_configuration, NumbersKeepLow32BitsAndFloatsSaturate)
{
    struct Case {
        json value;
        std::uint32_t expected;
    };
    const Case cases[] = {{250.9, 250},           {true, 1},       {false, 0},         {-1, 4294967295U},
                          {4294967296ULL + 7, 7}, {-3.5, 0},       {1e20, 4294967295U}, {4294967295.0, 4294967295U}};
    for (const auto& c : cases) {
        json document = valid_configuration();
        document["hv_status_poll_interval_in_millisec"] = c.value;
        EXPECT_EQ(load(document).get_hv_status_poll_interval(), c.expected) << c.value.dump();
    }
}

TEST_F(Ucm_configuration, ListsAndStagePaths)
{
    json document = valid_configuration();
    document["consistency_protected_paths"] = "x";
    EXPECT_EQ(load(document).get_consistency_protected_paths(), std::vector<std::string>{"x"});
    document["consistency_protected_paths"] = nullptr;
    EXPECT_TRUE(load(document).get_consistency_protected_paths().empty());

    const auto configuration = load(valid_configuration());
    // A leading separator does not escape the database directory.
    EXPECT_EQ(configuration.get_stage_path("committed").to_string(), dir.path() + "/data/db/committed");
    EXPECT_EQ(configuration.get_log_path().to_string(), dir.path() + "/data/db/logs");
    try {
        configuration.get_stage_path("installed");
        ADD_FAILURE() << "no such phase";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Configuration doesn't have a path for the installation phase installed, map::at");
    }
    try {
        configuration.get_config_path("firmware");
        ADD_FAILURE() << "no such type";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "map::at: configuration doesn't support file type 'firmware'");
    }
    EXPECT_EQ(configuration.get_container_base_path().to_string(), dir.path() + "/containers");
}

TEST_F(Ucm_configuration, PrimaryAndMirrorFollowTheLinksAtEveryCall)
{
    const auto configuration = load(valid_configuration());
    const std::string link = dir.path() + "/data/primary";
    try {
        configuration.get_data_location(false);
        ADD_FAILURE() << "no link yet";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Primary path '" + link + "' doesn't exist");
    }
    ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("containers").c_str(), 0755), 0);
    write_file(link, "a regular file");
    EXPECT_THROW(configuration.get_data_location(false), std::runtime_error);
    ::unlink(link.c_str());

    ASSERT_EQ(::symlink(dir.file("data/b").c_str(), link.c_str()), 0);
    EXPECT_EQ(configuration.get_primary_location(true).to_string(), dir.file("data/b"));
    EXPECT_EQ(configuration.get_mirror_location(true).to_string(), dir.file("data/a"));
    EXPECT_EQ(configuration.get_config_file_location(true, "app_config_for_PM_KVS").to_string(),
              dir.file("data/a/etc/per"));

    const std::string container_link = dir.path() + "/containers/primary";
    ASSERT_EQ(::symlink("b", container_link.c_str()), 0);
    EXPECT_EQ(configuration.get_primary_location(false).to_string(), dir.file("containers/b"));
    ::unlink(container_link.c_str());
    ASSERT_EQ(::symlink("a", container_link.c_str()), 0);
    EXPECT_EQ(configuration.get_primary_location(false).to_string(), dir.file("containers/a"));
    EXPECT_EQ(configuration.get_mirror_location(false).to_string(), dir.file("containers/b"));

    // The same folder named another way is not recognised.
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(dir.file("data/../data/a").c_str(), link.c_str()), 0);
    try {
        configuration.get_data_location(true);
        ADD_FAILURE() << "unlisted target";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The primary data path symlink points to a location not listed in the configuration");
    }
}

class Ucm_persistent_data : public ::testing::Test {
protected:
    Temp_dir dir{"ucm_data_test_"};
    std::string path = dir.file("ucm_data.json");
};

TEST_F(Ucm_persistent_data, ReadsWhatItCanAndDropsTheRest)
{
    {
        const Persistent_data none(path);
        EXPECT_EQ(none.get_session_id(), 0U);
        EXPECT_EQ(none.get_primary_data_path(), "");
        EXPECT_FALSE(nx::testing::exists(path));
    }
    write_file(path, R"({"session_id": 12})");
    EXPECT_EQ(Persistent_data(path).get_session_id(), 12U);
    write_file(path, "[1, 2]");
    EXPECT_EQ(Persistent_data(path).get_session_id(), 0U);

    nx::testing::Log_capture log;
    write_file(path, R"({"session_id": 12, "primary_data_path": 5})");
    const Persistent_data wrong(path);
    EXPECT_EQ(wrong.get_session_id(), 0U);
    EXPECT_EQ(wrong.get_primary_data_path(), "");
    EXPECT_EQ(log.count("Configuration data file is invalid (dropping all data): "), 1U);
    write_file(path, "{");
    EXPECT_EQ(Persistent_data(path).get_session_id(), 0U);
    EXPECT_EQ(read_file(path), "{");
}

TEST_F(Ucm_persistent_data, EverySetterAndSaveReplaceTheFileWhole)
{
    Persistent_data data(path);
    data.set_session_id(13);
    EXPECT_EQ(read_file(path), "{\n    \"primary_data_path\": \"\",\n    \"session_id\": 13\n}");
    data.set_primary_data_path("/data/a \"x\"");
    EXPECT_EQ(read_file(path), "{\n    \"primary_data_path\": \"/data/a \\\"x\\\"\",\n    \"session_id\": 13\n}");
    EXPECT_FALSE(nx::testing::exists(path + ".tmp"));
    const Persistent_data again(path);
    EXPECT_EQ(again.get_session_id(), 13U);
    EXPECT_EQ(again.get_primary_data_path(), "/data/a \"x\"");

    // A file lost since the last store is written anew from the values held.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    again.save();
    EXPECT_EQ(read_file(path), "{\n    \"primary_data_path\": \"/data/a \\\"x\\\"\",\n    \"session_id\": 13\n}");
}

// The file replaced keeps its owner, group and permission bits: a file of
// another user and group, readable by that group only, stays theirs.
TEST_F(Ucm_persistent_data, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to give the file another owner");
    }
    Persistent_data data(path);
    data.set_session_id(3);
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    data.set_session_id(4);
    struct ::stat stored {};
    ASSERT_EQ(::stat(path.c_str(), &stored), 0);
    EXPECT_EQ(stored.st_uid, 4321U);
    EXPECT_EQ(stored.st_gid, 4322U);
    EXPECT_EQ(stored.st_mode & 07777, 0640U);
    EXPECT_EQ(Persistent_data(path).get_session_id(), 4U);
}

// A write that fails is said at error level, once while the writes keep
// failing, and the values stay in memory; the next write that succeeds
// stores them. A folder in the place of the temporary file fails the
// write for root too.
TEST_F(Ucm_persistent_data, AFailedWriteIsLoggedAndTheValuesStay)
{
    Persistent_data data(path);
    data.set_session_id(7);
    ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0755), 0);
    nx::testing::Log_capture log;
    data.set_session_id(8);
    data.set_primary_data_path("/data/b");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Persistent_data::save: cannot write " + path))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(log.count("Persistent_data::save: cannot write "), 1U) << "once while the writes keep failing";
    EXPECT_EQ(data.get_session_id(), 8U);
    EXPECT_EQ(data.get_primary_data_path(), "/data/b");
    EXPECT_EQ(Persistent_data(path).get_session_id(), 7U) << "the stored file is the last whole one";

    ASSERT_EQ(::rmdir((path + ".tmp").c_str()), 0);
    data.set_session_id(9);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "Persistent_data::save: " + path + " written again"))
        << ::testing::PrintToString(log.texts());
    const Persistent_data again(path);
    EXPECT_EQ(again.get_session_id(), 9U);
    EXPECT_EQ(again.get_primary_data_path(), "/data/b");
}

// A symbolic link in the place of the temporary file is never written
// through: the file it names keeps its content, the stored data stays the
// last whole one and the failure is logged like any failed write.
TEST_F(Ucm_persistent_data, ALinkInThePlaceOfTheTemporaryFileIsNotFollowed)
{
    Persistent_data data(path);
    data.set_session_id(7);
    const std::string victim = dir.file("victim");
    write_file(victim, "kept");
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    nx::testing::Log_capture log;
    data.set_session_id(8);
    EXPECT_EQ(read_file(victim), "kept");
    struct ::stat stored {};
    ASSERT_EQ(::lstat(path.c_str(), &stored), 0);
    EXPECT_TRUE(S_ISREG(stored.st_mode)) << "the link became the data file";
    EXPECT_EQ(Persistent_data(path).get_session_id(), 7U);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Persistent_data::save: cannot write " + path))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(data.get_session_id(), 8U);
}

// True while thread `tid` of this process waits in the system call
// `number`, as /proc tells.
bool waits_in_system_call(pid_t tid, long number)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    return static_cast<bool>(file >> current) && current == number;
}

// Two setters on two threads: the second stores only once the first has
// replaced the file, so their documents never share the temporary file. The
// first is held in the open of its temporary file, a FIFO put there, which
// waits for a reader; the second comes meanwhile and must wait for the
// first. Read, the FIFO fails the first write (a FIFO cannot be synced),
// and the second then stores both values whole.
TEST_F(Ucm_persistent_data, TwoSettersAtOnceNeverShareTheTemporaryFile)
{
    Persistent_data data(path);
    const std::string temporary = path + ".tmp";
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    struct Reader {
        int descriptor = -1;
        ~Reader()
        {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    } reader;
    std::atomic<pid_t> first_thread{0};
    std::atomic<pid_t> second_thread{0};
    std::jthread first;
    std::jthread second;
    // Opened before the setters are joined, also after a failed assertion:
    // a writer's open of the FIFO waits for it.
    struct Let_writers_go {
        Reader& reader;
        const std::string& fifo;
        void operator()() const
        {
            if (reader.descriptor < 0) {
                reader.descriptor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
        }
        ~Let_writers_go() { (*this)(); }
    } let_writers_go{reader, temporary};

    first = std::jthread([&] {
        first_thread = ::gettid();
        data.set_session_id(21);
    });
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return first_thread.load() != 0 && waits_in_system_call(first_thread.load(), SYS_openat); }));
    second = std::jthread([&] {
        second_thread = ::gettid();
        data.set_primary_data_path("/data/second");
    });
    ASSERT_TRUE(
        nx::testing::eventually([&] { return second_thread.load() != 0 && nx::testing::thread_sleeps(second_thread); }));
    let_writers_go();
    ASSERT_GE(reader.descriptor, 0);
    first.join();
    second.join();

    std::string written;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = ::read(reader.descriptor, buffer.data(), buffer.size())) > 0;) {
        written.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(written, (json{{"primary_data_path", ""}, {"session_id", 21}}.dump(4)))
        << "another setter wrote into the temporary file at the same time";
    const Persistent_data again(path);
    EXPECT_EQ(again.get_session_id(), 21U);
    EXPECT_EQ(again.get_primary_data_path(), "/data/second");
}

// The state a writer stores at step n: the path names its step, and its
// length changes from step to step, so that a torn file cannot pass for a
// whole one.
std::string path_of_step(std::uint32_t step)
{
    return "/data/" + std::to_string(step) + "/" + std::string((step % 7) * 150, 'x');
}

// The writer of the test below, run as a fresh process of this program:
// stores step after step in the named file until it is killed.
TEST(Ucm_persistent_data_writer, StoresUntilKilled)
{
    const char* target = std::getenv("UCM_DATA_WRITER_FILE");
    if (target == nullptr) {
        NX_SKIP_BY_DESIGN("run by AKilledWriterLeavesTheOldOrTheNewState only");
    }
    Persistent_data data(target);
    for (std::uint32_t step = 1;; ++step) {
        data.set_primary_data_path(path_of_step(step));
        data.set_session_id(step);
        if (step == 1) {
            std::cout << "writing" << std::endl;
        }
    }
}

// Killed at any point of a write, the file holds one whole state: a session
// id with the path stored just before or with it, never a torn document that
// would give the next run the session ids anew.
TEST_F(Ucm_persistent_data, AKilledWriterLeavesTheOldOrTheNewState)
{
    std::array<char, 4096> self{};
    ASSERT_GT(::readlink("/proc/self/exe", self.data(), self.size() - 1), 0);
    std::uint32_t highest = 0;
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        nx::testing::Child_process::Options options;
        options.add_environment = {"UCM_DATA_WRITER_FILE=" + path};
        options.stop_signal = SIGKILL;
        nx::testing::Child_process writer({self.data(), "--gtest_filter=Ucm_persistent_data_writer.StoresUntilKilled"},
                                          options);
        ASSERT_TRUE(writer.wait_for_output("writing")) << writer.errors();
        // On a loaded machine a writer may not come past its first state
        // in its short life: the last one is let to before it is killed.
        if (round == rounds - 1 && highest <= 1) {
            ASSERT_TRUE(nx::testing::eventually([&] { return Persistent_data(path).get_session_id() >= 2; }));
        }
        // The kill lands at a different point of a write each round.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 1700 * round));
        writer.kill(SIGKILL);
        ASSERT_TRUE(writer.wait_for_exit());

        const json document = json::parse(read_file(path), nullptr, false);
        ASSERT_TRUE(document.is_object()) << "round " << round << ": " << read_file(path);
        ASSERT_TRUE(document.contains("session_id") && document["session_id"].is_number_unsigned()) << round;
        ASSERT_TRUE(document.contains("primary_data_path") && document["primary_data_path"].is_string()) << round;
        const auto step = document["session_id"].get<std::uint32_t>();
        const auto stored = document["primary_data_path"].get<std::string>();
        EXPECT_TRUE(stored == path_of_step(step) || stored == path_of_step(step + 1))
            << "round " << round << ": session " << step << " with " << stored.substr(0, 20);
        EXPECT_EQ(Persistent_data(path).get_session_id(), step) << "round " << round;
        highest = std::max(highest, step);
    }
    EXPECT_GT(highest, 1U) << "no writer got past its first state";
}

} // namespace
