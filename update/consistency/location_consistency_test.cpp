// The A/B check and repair on real trees in a temporary root: what the
// check finds, what the repair changes (the mirror ends equal by cmp and
// by inode, the primary untouched), the depth limit of the container pair,
// protected paths, entries that are neither files nor folders, and the
// runs that refuse to start.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "consistency/compare_strategy.h"
#include "consistency/location_consistency.h"
#include "consistency/repair_strategy.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using ara::ucm::Installer_configuration;
using nx::testing::exists;
using nx::testing::Log_capture;
using nx::testing::read_file;
using nx::testing::Temp_dir;
using nx::testing::write_file;

// Relative path to inode of every regular file below a root.
std::map<std::string, ino_t> regular_files(const std::string& root)
{
    std::map<std::string, ino_t> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (entry.symlink_status().type() == stdfs::file_type::regular) {
            struct ::stat record {};
            ::lstat(entry.path().c_str(), &record);
            files[stdfs::relative(entry.path(), root).string()] = record.st_ino;
        }
    }
    return files;
}

bool same_bytes(const std::string& left, const std::string& right)
{
    nx::testing::Child_process cmp({nx::testing::find_program("cmp"), "-s", left, right});
    return cmp.wait_for_exit() && cmp.exited_with(0);
}

class Location_consistency : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"data/a", "data/b", "containers/a", "containers/b"}) {
            stdfs::create_directories(path(folder));
        }
        stdfs::create_directory_symlink("a", path("data/primary"));
        stdfs::create_directory_symlink("a", path("containers/primary"));
        const auto file = dir.write("ara_UCM.json", R"({
            "primary_data_symlink": "data/primary", "primary_container_symlink": "containers/primary",
            "cluster_app_path": {"a": "data/a", "b": "data/b"},
            "container_paths": {"a": "containers/a", "b": "containers/b"},
            "config_paths": {"cfg": "etc"}, "stage_paths": {"committed": "committed"},
            "database_path": "db", "sys_block_device_path": "sys/block", "partition_image_path": "images",
            "hv_status_poll_interval_in_millisec": 10, "hv_status_poll_max_count": 1,
            "consistency_protected_paths": ["etc/keys"]})");
        configuration = std::make_shared<Installer_configuration>(file, "key", dir.path() + "/");
    }

    std::string path(const std::string& relative) const { return dir.path() + "/" + relative; }
    void file(const std::string& relative, const std::string& content = "x") const
    {
        stdfs::create_directories(stdfs::path(path(relative)).parent_path());
        write_file(path(relative), content);
    }
    void hard_link(const std::string& from, const std::string& to) const
    {
        stdfs::create_directories(stdfs::path(path(to)).parent_path());
        stdfs::create_hard_link(path(from), path(to));
    }

    // Every regular file of the primary is the same file in the mirror and
    // compares equal byte for byte, and the mirror has no other file.
    void expect_clone(const std::string& primary, const std::string& mirror) const
    {
        const auto primary_files = regular_files(path(primary));
        EXPECT_EQ(primary_files, regular_files(path(mirror)));
        for (const auto& [relative, inode] : primary_files) {
            EXPECT_TRUE(same_bytes(path(primary + "/" + relative), path(mirror + "/" + relative))) << relative;
        }
    }

    Temp_dir dir{"ucm_consistency_test_"};
    std::shared_ptr<Installer_configuration> configuration;
    Log_capture log;
};

TEST_F(Location_consistency, AHardLinkCloneIsConsistent)
{
    file("data/a/f1");
    file("data/a/d1/d2/f3");
    hard_link("data/a/f1", "data/b/f1");
    hard_link("data/a/d1/d2/f3", "data/b/d1/d2/f3");
    file("containers/a/c1/app");
    hard_link("containers/a/c1/app", "containers/b/c1/app");
    EXPECT_TRUE(ara::ucm::fs::check_location_consistency(configuration));
    EXPECT_TRUE(ara::ucm::fs::repair_locations(configuration));
    expect_clone("data/a", "data/b");
}

TEST_F(Location_consistency, RepairMakesTheDataMirrorAClone)
{
    file("data/a/f1", "one");
    file("data/a/d1/f2", "two");
    file("data/a/d1/d2/f3", "three");
    file("data/a/copied", "same");
    file("data/b/copied", "same"); // equal bytes, another inode
    file("data/b/stray", "old"); // only in the mirror
    file("data/b/gone/deep/file", "old"); // folder only in the mirror
    file("data/a/now_dir/inner", "in"); // a folder where the mirror has a file
    file("data/b/now_dir", "file");
    stdfs::create_symlink("f1", path("data/a/link"));
    ASSERT_EQ(::mkfifo(path("data/b/pipe").c_str(), 0600), 0);
    file("data/a/etc/keys/key", "primary key"); // protected: may differ
    file("data/b/etc/keys/key", "mirror key");
    const auto primary_before = regular_files(path("data/a"));

    EXPECT_FALSE(ara::ucm::fs::check_location_consistency(configuration));
    EXPECT_TRUE(log.contains_text("Consistency check failed for: "));
    ASSERT_TRUE(ara::ucm::fs::repair_locations(configuration));
    EXPECT_TRUE(ara::ucm::fs::check_location_consistency(configuration));

    EXPECT_EQ(regular_files(path("data/a")), primary_before);
    EXPECT_FALSE(exists(path("data/b/stray")));
    EXPECT_FALSE(exists(path("data/b/gone")));
    EXPECT_TRUE(stdfs::is_directory(path("data/b/now_dir")));
    EXPECT_FALSE(exists(path("data/b/link")));
    EXPECT_TRUE(stdfs::is_fifo(path("data/b/pipe")));
    EXPECT_EQ(read_file(path("data/b/etc/keys/key")), "mirror key");
    EXPECT_TRUE(log.contains_text("Consistency check protected directory found: "));

    // Apart from the protected folder the mirror is the primary's clone.
    stdfs::remove_all(path("data/a/etc/keys"));
    stdfs::remove_all(path("data/b/etc/keys"));
    expect_clone("data/a", "data/b");
}

TEST_F(Location_consistency, FoldersOnTheWayToAProtectedFolderAreMade)
{
    file("data/a/etc/config", "c");
    file("data/a/etc/keys/key", "k");
    EXPECT_FALSE(ara::ucm::fs::check_location_consistency(configuration));
    ASSERT_TRUE(ara::ucm::fs::repair_locations(configuration));
    EXPECT_TRUE(ara::ucm::fs::check_location_consistency(configuration));
    EXPECT_TRUE(same_bytes(path("data/a/etc/config"), path("data/b/etc/config")));
    EXPECT_FALSE(exists(path("data/b/etc/keys")));
}

TEST_F(Location_consistency, ContainerPairStopsBelowTheContainers)
{
    file("data/a/f");
    hard_link("data/a/f", "data/b/f");
    file("containers/a/top", "t");
    file("containers/a/c1/image", "i");
    file("containers/a/c1/deep/inner", "d");
    file("containers/b/c2/leftover", "l");
    file("containers/b/c1/deep/own", "o");

    EXPECT_FALSE(ara::ucm::fs::check_location_consistency(configuration));
    ASSERT_TRUE(ara::ucm::fs::repair_locations(configuration));
    EXPECT_TRUE(same_bytes(path("containers/a/top"), path("containers/b/top")));
    EXPECT_TRUE(same_bytes(path("containers/a/c1/image"), path("containers/b/c1/image")));
    // Deeper folders are neither created, emptied nor removed.
    EXPECT_FALSE(exists(path("containers/b/c1/deep/inner")));
    EXPECT_TRUE(exists(path("containers/b/c1/deep/own")));
    // A container folder only in the mirror loses its files first and goes
    // once it is empty, at a later repair.
    EXPECT_FALSE(exists(path("containers/b/c2/leftover")));
    EXPECT_TRUE(stdfs::is_directory(path("containers/b/c2")));
    EXPECT_FALSE(ara::ucm::fs::compare_container_locations(configuration));
    ASSERT_TRUE(ara::ucm::fs::repair_container_locations(configuration));
    EXPECT_FALSE(exists(path("containers/b/c2")));
    EXPECT_TRUE(ara::ucm::fs::check_location_consistency(configuration));
}

TEST_F(Location_consistency, FailuresAreReportedAndStopTheWalk)
{
    // A primary file where the mirror holds a folder with content.
    file("data/a/clash", "file");
    file("data/b/clash/inside", "x");
    EXPECT_FALSE(ara::ucm::fs::repair_locations(configuration));
    EXPECT_TRUE(log.contains_text("Error while repairing locations: File: Cannot remove "));
    EXPECT_TRUE(exists(path("data/b/clash/inside")));

    // The container pair is not looked at while the data pair fails.
    stdfs::remove_all(path("containers/b"));
    EXPECT_FALSE(ara::ucm::fs::check_location_consistency(configuration));
    EXPECT_FALSE(log.contains_text("invalid type"));

    // A missing primary link.
    stdfs::remove(path("data/primary"));
    Log_capture missing;
    EXPECT_FALSE(ara::ucm::fs::check_location_consistency(configuration));
    EXPECT_TRUE(missing.contains_text("Error while checking location consistency: Primary path '"));
    EXPECT_FALSE(ara::ucm::fs::repair_locations(configuration));
    EXPECT_TRUE(missing.contains_text("Error while repairing locations: Primary path '"));
}

TEST_F(Location_consistency, RootsThatCannotBeWalkedChangeNothing)
{
    using ara::ucm::fs::Compare_strategy;
    using ara::ucm::fs::Repair_strategy;
    file("data/b/stray");
    stdfs::create_directory_symlink("a", path("data/link_to_a"));
    const struct {
        std::string primary;
        std::string mirror;
        std::string message;
    } cases[] = {
        {path("data/a"), path("data/a"), "based on itself."},
        {path("data/link_to_a"), path("data/b"), "Cannot process directories due to invalid type: "},
        {path("data/a"), path("data/missing"), "Cannot process directories due to invalid type: "},
    };
    for (const auto& c : cases) {
        Log_capture messages;
        EXPECT_FALSE(Compare_strategy(c.primary, c.mirror, {}).run()) << c.message;
        EXPECT_FALSE(Repair_strategy(c.primary, c.mirror, {}).run()) << c.message;
        EXPECT_EQ(messages.count(c.message), 2U) << c.message;
    }
    EXPECT_TRUE(exists(path("data/b/stray")));

    struct ::stat shm {};
    struct ::stat temp {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &temp) == 0 && shm.st_dev != temp.st_dev) {
        std::string other = "/dev/shm/ucm_consistency_XXXXXX";
        ASSERT_NE(::mkdtemp(other.data()), nullptr);
        Log_capture messages;
        EXPECT_FALSE(Repair_strategy(path("data/a"), other, {}).run());
        EXPECT_TRUE(messages.contains_text("Cannot process directories located on different devices:"));
        stdfs::remove_all(other);
    }
}

// A primary link that points at neither location of its pair is a finding
// of the check and a refusal of the repair, never an exception out of them.
TEST_F(Location_consistency, APrimaryOutsideItsPairIsReportedNotThrown)
{
    file("data/b/stray");
    stdfs::create_directories(path("data/c"));
    // The data pair is walked first: with its link odd nothing is repaired.
    for (const char* link : {"data/primary", "containers/primary"}) {
        SCOPED_TRACE(link);
        stdfs::remove(path(link));
        stdfs::create_directory_symlink(std::string(link).starts_with("data") ? "c" : "../data/c", path(link));
        bool consistent = true;
        bool repaired = true;
        EXPECT_NO_THROW(consistent = ara::ucm::fs::check_location_consistency(configuration));
        EXPECT_NO_THROW(repaired = ara::ucm::fs::repair_locations(configuration));
        EXPECT_FALSE(consistent);
        EXPECT_FALSE(repaired);
        if (std::string(link).starts_with("data")) {
            EXPECT_TRUE(exists(path("data/b/stray")));
        }
        stdfs::remove(path(link));
        stdfs::create_directory_symlink("a", path(link));
    }
}

} // namespace
