// The installation database on real files in a temporary folder: the
// document's exact form, what survives a restart, merges and dependents,
// unreadable files (kept, never silently emptied), cut and failed writes,
// and a writer killed at arbitrary moments.
#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/installation_database.h"
#include "manifest/manifest_reader.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::ucm::Installation_database;
using ara::ucm::manifest::Cluster;
using ara::ucm::manifest::Cluster_action;
using ara::ucm::manifest::Container_action;
using nlohmann::json;
using nx::testing::exists;
using nx::testing::Log_capture;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

Cluster cluster_from(const std::string& text) { return ara::ucm::manifest::parse_cluster(json::parse(text)); }

// A cluster "name" at "version" with one container "core" listing paths.
Cluster simple_cluster(const std::string& name, const std::string& version, const std::string& action = "install",
                       const std::string& extra = "")
{
    return cluster_from(R"({"cluster": {"cluster_name": ")" + name + R"(", "version": ")" + version +
                        R"(", "action": ")" + action +
                        R"(", "containers": [{"name": "core", "version": "1.0.0", "action": "install",
                           "type": "ap_core", "file_locations": {"cfg": ["etc/a.conf"]}}])" +
                        extra + "}}");
}

class Installation_database_test : public ::testing::Test {
protected:
    std::string folder() const { return dir.path() + "/committed"; }
    std::string database() const { return folder() + "/installation_database.json"; }
    std::string backup() const { return folder() + "/installation_database.backup"; }
    std::string corrupt() const { return folder() + "/installation_database.corrupt"; }

    // A valid database file holding one cluster, written by the database.
    std::string seed(const std::string& name = "base")
    {
        Installation_database db(folder());
        db.update_cluster(simple_cluster(name, "1.0.0"));
        return read_file(database());
    }

    Temp_dir dir{"ucm_database_test_"};
    Log_capture log;
};

TEST_F(Installation_database_test, FirstWriteMakesTheFolderAndTheExactDocument)
{
    Installation_database db(folder());
    EXPECT_TRUE(log.contains_text("The version database file is missing"));
    EXPECT_TRUE(db.get_entries().empty());
    db.update_cluster(cluster_from(R"({"cluster": {"cluster_name": "base", "version": "1.2.3", "action": "install",
        "cluster_address": "ff", "containers": [{"name": "core", "version": "01.0", "action": "install",
        "type": "ap_core", "config": "c.tar", "image": "core.img:AB",
        "file_locations": {"empty": [], "cfg": ["etc/a.conf:00"]}}]}})"));
    EXPECT_FALSE(exists(backup()));
    EXPECT_FALSE(exists(database() + ".tmp"));
    EXPECT_EQ(read_file(database()), R"({
    "clusters": [
        {
            "cluster": {
                "action": "install",
                "cluster_name": "base",
                "containers": [
                    {
                        "action": "install",
                        "file_locations": {
                            "cfg": [
                                "etc/a.conf"
                            ],
                            "empty": []
                        },
                        "image": "core.img",
                        "name": "core",
                        "type": "ap_core",
                        "version": "1.0.0"
                    }
                ],
                "dependencies": null,
                "version": "1.2.3"
            }
        }
    ]
})");
    // Until a restart the entry keeps everything it was given.
    EXPECT_EQ(db.find_cluster("base").get_address(), 0xFF);
    EXPECT_EQ(db.find_cluster("base").get_containers()[0].get_config(), "c.tar");
}

TEST_F(Installation_database_test, WrittenFieldsSurviveARestartAndOthersReadBackEmpty)
{
    {
        Installation_database db(folder());
        db.update_cluster(cluster_from(R"({"cluster": {"cluster_name": "app", "version": "2.0.0",
            "action": "update", "cluster_address": "12",
            "containers": [
                {"name": "keep", "version": "1.0.0", "action": "keepexisting", "type": "ap_app", "image": "k.img:CS"},
                {"name": "gone", "version": "1.0.0", "action": "remove", "type": "partition", "config": "c.tar",
                 "remove_files": {"cfg": ["x"]}}],
            "dependencies": [{"dependency_name": "base", "dependency_version": "1.0.0",
                              "dependency_operator": ">=", "dependency_type": "depends"}]}})"));
        db.update_cluster(simple_cluster("base", "1.0.0", "remove"));
    }
    const Installation_database db(folder());
    ASSERT_EQ(db.get_entries().size(), 2U);
    const Cluster app = db.find_cluster("app");
    EXPECT_EQ(app.get_action(), Cluster_action::update);
    EXPECT_EQ(app.get_address(), 0);
    ASSERT_EQ(app.get_containers().size(), 2U);
    EXPECT_EQ(app.get_containers()[0].get_action(), Container_action::remove);
    EXPECT_EQ(app.get_containers()[0].get_config(), "");
    EXPECT_TRUE(app.get_containers()[0].get_remove_file_types().empty());
    EXPECT_EQ(app.get_containers()[1].get_action(), Container_action::keepexisting);
    EXPECT_EQ(app.get_containers()[1].get_image(), "k.img");
    EXPECT_EQ(app.get_containers()[1].get_image_checksum(), "");
    ASSERT_EQ(app.get_dependencies().size(), 1U);
    EXPECT_EQ(app.get_dependencies()[0].get_operator(), ">=");

    // An update with action remove of an unknown name is recorded as such,
    // and the dependents are rebuilt at load.
    const Cluster base = db.find_cluster("base");
    EXPECT_EQ(base.get_action(), Cluster_action::remove);
    ASSERT_EQ(base.get_dependents().size(), 1U);
    EXPECT_EQ(base.get_dependents()[0].get_name(), "app");
    EXPECT_EQ(base.get_dependents()[0].get_version(), "2.0.0");
    EXPECT_EQ(base.get_dependents()[0].get_type(), "depends");
    EXPECT_EQ(db.find_cluster("none").get_name(), "");
}

TEST_F(Installation_database_test, RemovingTheLastEntryLeavesANullList)
{
    Installation_database db(folder());
    db.update_cluster(simple_cluster("base", "1.0.0"));
    db.update_cluster(simple_cluster("base", "1.0.0", "remove"));
    EXPECT_TRUE(db.get_entries().empty());
    EXPECT_EQ(read_file(database()), "{\n    \"clusters\": null\n}");
    for (const std::string document : {"{\"clusters\": null}", "{\"clusters\": []}", "{\"clusters\": {}}"}) {
        write_file(database(), document);
        EXPECT_TRUE(Installation_database(folder()).get_entries().empty()) << document;
        EXPECT_FALSE(log.contains_text("empty or corrupted")) << document;
    }
}

TEST_F(Installation_database_test, MergesFileListsAndContainers)
{
    Installation_database db(folder());
    db.update_cluster(cluster_from(R"({"cluster": {"cluster_name": "app", "version": "1.0.0", "action": "install",
        "containers": [
            {"name": "one", "version": "1.0.0", "action": "install", "type": "ap_core",
             "file_locations": {"cfg": ["a", "b", "c"], "bin": ["x"], "log": ["l"]}},
            {"name": "two", "version": "1.0.0", "action": "install", "type": "ap_core"},
            {"name": "three", "version": "1.0.0", "action": "install", "type": "ap_core"}]}})"));
    db.update_cluster(cluster_from(R"({"cluster": {"cluster_name": "app", "version": "1.1.0", "action": "update",
        "containers": [
            {"name": "one", "version": "1.1.0", "action": "update", "type": "ap_core", "image": "one.img",
             "file_locations": {"cfg": ["c", "d"], "new": ["n", "n"]},
             "remove_files": {"cfg": ["b"], "log": ["l"], "other": ["z"]}},
            {"name": "two", "version": "1.0.0", "action": "remove", "type": "ap_core"},
            {"name": "four", "version": "1.0.0", "action": "install", "type": "ap_core"}]}})"));

    // In memory the containers stay in the order the merge made; read back,
    // they come in the reader's order, ascending by key.
    const auto check = [](const Cluster& app, const std::vector<std::string>& order) {
        EXPECT_EQ(app.get_version().to_string(), "1.1.0");
        std::vector<std::string> names;
        for (const auto& container : app.get_containers()) {
            names.push_back(container.get_name());
        }
        ASSERT_EQ(names, order);
        const auto& one = app.get_containers()[static_cast<std::size_t>(std::find(order.begin(), order.end(), "one") -
                                                                        order.begin())];
        EXPECT_EQ(one.get_image(), "one.img");
        EXPECT_EQ(one.get_action(), Container_action::update);
        EXPECT_EQ(one.get_file_locations("cfg"), (std::vector<std::string>{"a", "c", "d"}));
        EXPECT_EQ(one.get_file_locations("bin"), (std::vector<std::string>{"x"}));
        EXPECT_TRUE(one.get_file_locations("log").empty());
        EXPECT_EQ(one.get_file_locations("new"), (std::vector<std::string>{"n", "n"}));
        EXPECT_THROW(one.get_file_locations("other"), std::invalid_argument);
    };
    check(db.find_cluster("app"), {"one", "three", "four"});
    check(Installation_database(folder()).find_cluster("app"), {"four", "one", "three"});
    EXPECT_NE(read_file(database()).find("\"log\": []"), std::string::npos);
}

TEST_F(Installation_database_test, DependentsOfAMergedEntryWaitForTheNextLoad)
{
    Installation_database db(folder());
    db.update_cluster(simple_cluster("base", "1.0.0"));
    const std::string depends_on_base = R"(, "dependencies": [{"dependency_name": "base",
        "dependency_version": "1.0.0", "dependency_operator": "=", "dependency_type": "conflicts"}])";
    db.update_cluster(simple_cluster("app", "1.0.0", "install", depends_on_base));
    db.update_cluster(simple_cluster("app", "3.0.0", "update", depends_on_base));
    ASSERT_EQ(db.find_cluster("base").get_dependents().size(), 1U);
    EXPECT_EQ(db.find_cluster("base").get_dependents()[0].get_version(), "1.0.0");

    db.update_cluster(simple_cluster("base", "2.0.0", "update"));
    EXPECT_TRUE(db.find_cluster("base").get_dependents().empty());
    EXPECT_EQ(Installation_database(folder()).find_cluster("base").get_dependents()[0].get_version(), "3.0.0");
}

TEST_F(Installation_database_test, UnreadableFilesAreKeptAndReportedNeverEmptied)
{
    const struct {
        std::string name;
        std::string content;
        std::string error;
    } cases[] = {
        {"not JSON", "{\"clusters\": [",
         "The version database file is empty or corrupted: Package: invalid manifest file: "
         "[json.exception.parse_error.101]"},
        {"no clusters", "{\"entries\": []}",
         "The version database file is empty or corrupted: Package: invalid manifest file: "
         "[json.exception.out_of_range.403] key 'clusters' not found"},
        {"not an object", "[1]",
         "The version database file is empty or corrupted: Package: invalid manifest file: "
         "[json.exception.type_error.304] cannot use at() with array"},
        {"entry without name",
         R"({"clusters": [{"cluster": {"version": "1.0.0", "action": "install", "containers": null}}]})",
         "The version database file is empty or corrupted: Invalid manifest: "
         "[json.exception.out_of_range.403] key 'cluster_name' not found"},
        {"unknown action",
         R"({"clusters": [{"cluster": {"cluster_name": "a", "version": "1.0.0", "action": "Install",
                                       "containers": null}}]})",
         "The version database file is empty or corrupted: Package: invalid manifest file: map::at"},
    };
    for (const auto& c : cases) {
        seed();
        write_file(database(), c.content);
        Log_capture errors;
        Installation_database db(folder());
        EXPECT_TRUE(db.get_entries().empty()) << c.name;
        EXPECT_TRUE(errors.contains_text(c.error)) << c.name;
        EXPECT_TRUE(errors.contains_text("has been kept as " + corrupt())) << c.name;
        EXPECT_EQ(read_file(corrupt()), c.content) << c.name;

        // The next write starts a new record; the unreadable one stays.
        db.update_cluster(simple_cluster("next", "1.0.0"));
        EXPECT_EQ(read_file(corrupt()), c.content) << c.name;
        EXPECT_EQ(Installation_database(folder()).get_entries().size(), 1U) << c.name;
        ::unlink(corrupt().c_str());
        ::unlink(database().c_str());
    }

    // An empty file holds nothing to keep: reported, then written over
    // without a backup. (Each capture ends with its object, so this one is
    // fresh too.)
    write_file(database(), "");
    Log_capture empty_file_log;
    Installation_database db(folder());
    EXPECT_TRUE(empty_file_log.contains_text("The version database file is empty or corrupted: "));
    db.update_cluster(simple_cluster("base", "1.0.0"));
    EXPECT_FALSE(exists(corrupt()));
    EXPECT_FALSE(exists(backup()));
    EXPECT_EQ(db.get_entries().size(), 1U);
}

TEST_F(Installation_database_test, ABackupReplacesOnlyAMissingOrUnreadableFile)
{
    const std::string older = seed("older");
    const std::string newer = seed("newer");
    ASSERT_NE(older, newer);

    // Cut after the backup copy or after the rename: the file is complete.
    write_file(backup(), older);
    EXPECT_EQ(Installation_database(folder()).find_cluster("newer").get_name(), "newer");
    EXPECT_FALSE(exists(backup()));
    EXPECT_EQ(read_file(database()), newer);

    // Missing database file.
    write_file(backup(), older);
    ::unlink(database().c_str());
    {
        Log_capture restored;
        EXPECT_EQ(Installation_database(folder()).find_cluster("older").get_name(), "older");
        EXPECT_TRUE(restored.contains_text("The database file has been restored from the backup file"));
    }
    EXPECT_FALSE(exists(backup()));

    // Unreadable database file: the backup comes back, the bad file is kept.
    write_file(backup(), older);
    write_file(database(), "{\"clusters\": [{\"clu");
    EXPECT_EQ(Installation_database(folder()).get_entries().size(), 1U);
    EXPECT_EQ(read_file(database()), older);
    EXPECT_EQ(read_file(corrupt()), "{\"clusters\": [{\"clu");

    // A temporary file left by a cut write is not read and is overwritten.
    write_file(database() + ".tmp", "{\"clusters\": nu");
    Installation_database db(folder());
    EXPECT_EQ(db.get_entries().size(), 1U);
    db.update_cluster(simple_cluster("more", "1.0.0"));
    EXPECT_FALSE(exists(database() + ".tmp"));
    EXPECT_EQ(Installation_database(folder()).get_entries().size(), 2U);
}

// The database file replaced by a write keeps its owner, group and
// permission bits: one of another user and group, readable by that group
// only, stays theirs.
TEST_F(Installation_database_test, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to give the file another owner");
    }
    seed();
    ASSERT_EQ(::chown(database().c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(database().c_str(), 0640), 0);
    Installation_database(folder()).update_cluster(simple_cluster("app", "1.0.0"));
    struct ::stat stored {};
    ASSERT_EQ(::stat(database().c_str(), &stored), 0);
    EXPECT_EQ(stored.st_uid, 4321U);
    EXPECT_EQ(stored.st_gid, 4322U);
    EXPECT_EQ(stored.st_mode & 07777, 0640U);
    EXPECT_EQ(Installation_database(folder()).get_entries().size(), 2U);
}

TEST_F(Installation_database_test, AFailedWriteLeavesThePreviousDocument)
{
    const std::string before = seed();
    Installation_database db(folder());

    // The temporary file cannot be made (a folder stands in its place).
    ASSERT_EQ(::mkdir((database() + ".tmp").c_str(), 0755), 0);
    try {
        db.update_cluster(simple_cluster("app", "1.0.0"));
        FAIL() << "a failed write was reported as success";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Database error: writing to database failed.");
    }
    EXPECT_EQ(read_file(database()), before);
    EXPECT_FALSE(exists(backup()));
    EXPECT_EQ(db.get_entries().size(), 2U);
    ::rmdir((database() + ".tmp").c_str());

    // The backup cannot be made: nothing is written.
    ASSERT_EQ(::mkdir(backup().c_str(), 0755), 0);
    write_file(backup() + "/x", "x");
    try {
        db.update_cluster(simple_cluster("tool", "1.0.0"));
        FAIL() << "a write without backup was reported as success";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Database error: Unable to make database backup copy.");
    }
    EXPECT_EQ(read_file(database()), before);
}

// The writer of the test below, run as a fresh process of this program:
// rewrites the database in the named folder until it is killed.
TEST(Installation_database_writer, RewritesUntilKilled)
{
    const char* target = std::getenv("UCM_DATABASE_WRITER_FOLDER");
    if (target == nullptr) {
        NX_SKIP_BY_DESIGN("run by AKilledWriterLeavesACompleteDocument only");
    }
    Installation_database db(target);
    for (int index = 0;; ++index) {
        db.update_cluster(simple_cluster("c" + std::to_string(index % 40), std::to_string(index) + ".0.0"));
        if (index == 0) {
            std::cout << "writing" << std::endl;
        }
    }
}

// A writer killed at arbitrary moments never leaves a file that loads as
// empty or broken: it holds one of the complete documents.
TEST_F(Installation_database_test, AKilledWriterLeavesACompleteDocument)
{
    seed();
    std::array<char, 4096> self{};
    ASSERT_GT(::readlink("/proc/self/exe", self.data(), self.size() - 1), 0);
    for (int round = 0; round < 6; ++round) {
        nx::testing::Child_process::Options options;
        options.add_environment = {"UCM_DATABASE_WRITER_FOLDER=" + folder()};
        options.stop_signal = SIGKILL;
        nx::testing::Child_process writer(
            {self.data(), "--gtest_filter=Installation_database_writer.RewritesUntilKilled"}, options);
        ASSERT_TRUE(writer.wait_for_output("writing")) << writer.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 30 * round));
        writer.kill(SIGKILL);
        ASSERT_TRUE(writer.wait_for_exit());

        Log_capture after;
        const Installation_database db(folder());
        EXPECT_EQ(db.find_cluster("base").get_name(), "base") << "round " << round;
        EXPECT_FALSE(after.contains_text("empty or corrupted")) << "round " << round;
        EXPECT_FALSE(exists(backup())) << "round " << round;
    }
}

} // namespace
