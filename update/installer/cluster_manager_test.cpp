// The installation back-ends on real A/B trees in a temporary folder: only
// mirror locations change, primaries stay as they were; partition images
// reach hvsim's partitions; the root partition is written only when it is a
// block device (a loop device when the machine lends one).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "hv/device_finder.h"
#include "installer/block_copy.h"
#include "installer/cluster_manager.h"
#include "installer/installer_test_support.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace ara::ucm;
using ara::log::LogLevel;
using nx::testing::read_file;
using nx::testing::write_file;
using ucm_install_test::Hvsim;
using ucm_install_test::Loop_device;

// write_file with the missing folders made first.
void put(const std::string& path, const std::string& content)
{
    // The path names the file itself, so only the folders above it may be made here; write_file
    // then creates the file under that name.
    fs::ensure_directory(path, true);
    write_file(path, content);
}

// Two paths with the same inode number are hard links to one file, which is how a test tells a
// link from a copy with equal content. A path that stat cannot read gives 0, so a comparison needs
// at least one file known to exist.
ino_t inode_of(const std::string& path)
{
    struct ::stat record {};
    return ::stat(path.c_str(), &record) == 0 ? record.st_ino : 0;
}

// Each test works through managers built on the tree's configuration. Their only observer appends
// to one list, so progress can be checked as a sequence of reports.
class Backends : public ucm_install_test::Ab_tree {
protected:
    // The observer captures this fixture, so a manager must not outlive it, and several managers
    // in one test share the same progress list. The defaults suit tests that touch files only:
    // without a finder the device operations fail, and a total of 0 makes each report 255.
    fs::Cluster_manager manager(std::shared_ptr<hv::Device_finder> finder = nullptr, std::uint64_t total = 0)
    {
        return fs::Cluster_manager(config, std::move(finder), total,
                                   {[this](std::uint8_t value) { progress.push_back(value); }});
    }

    // One entry for each report, in the order of arrival, and not emptied between managers.
    std::vector<std::uint8_t> progress;
    nx::testing::Log_capture log;
};

TEST_F(Backends, AppImageMovesIntoTheMirrorContainerLocationOnly)
{
    const std::string staged = dir.write("stage_img", "image-bytes");
    auto backends = manager(nullptr, 4);
    ASSERT_TRUE(backends.install_image(staged, manifest::Container_type::ap_app, "app1"));
    EXPECT_EQ(read_file(dir.file("containers/b/app1/stage_img")), "image-bytes");
    EXPECT_FALSE(nx::testing::exists(staged)) << "the staged copy is moved, not copied";
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/app1")));
    // One finished step of a total of four is 25 percent.
    EXPECT_EQ(progress, std::vector<std::uint8_t>{25});

    // A second install replaces the file; a missing image or a name that
    // leaves the location changes nothing.
    ASSERT_TRUE(backends.install_app_image(dir.write("stage_img", "new"), "app1"));
    EXPECT_EQ(read_file(dir.file("containers/b/app1/stage_img")), "new");
    EXPECT_FALSE(backends.install_app_image(dir.file("missing"), "app1"));
    // Joined to containers/b, the name "../a" would lead to containers/a, the primary location.
    // That is why the next line looks for the image there.
    EXPECT_FALSE(backends.install_app_image(dir.write("stage_img", "x"), "../a"));
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/stage_img")));

    EXPECT_FALSE(backends.install_image(dir.write("core", "x"), manifest::Container_type::ap_core, "core"));
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Installation support for ap_core containers will be added later"));
    // The cast passes a type by its number alone; install_image has to answer false for it, as it
    // does for ap_core.
    EXPECT_FALSE(backends.install_image(dir.write("core", "x"), static_cast<manifest::Container_type>(9), "core"));
    // The second image was installed through install_app_image and is not counted either: the
    // report belongs to install_image, so the list still holds only the 25 from the first call.
    EXPECT_EQ(progress.size(), 1u) << "only an installed image counts as a step";
}

TEST_F(Backends, ConfigurationFilesArePlacedByFileNameAndCheckedByDigest)
{
    const std::string extraction = dir.file("extract");
    put(dir.file("extract/a.json"), "{\"a\":1}");
    fs::File(dir.file("extract/sub")).create_directories();
    put(dir.file("extract/sub/b.json"), "{\"b\":2}");
    // The same file name stands in both locations beforehand: the mirror's copy has to be
    // overwritten, the primary's has to survive.
    put(dir.file("data/b/per/a.json"), "old");
    put(dir.file("data/a/per/a.json"), "primary");

    auto backends = manager(nullptr, 0);
    backends.place_config_files(extraction, fs::Path("per"), {"a.json", "sub/b.json"});
    EXPECT_EQ(read_file(dir.file("data/b/per/a.json")), "{\"a\":1}");
    EXPECT_EQ(read_file(dir.file("data/b/per/b.json")), "{\"b\":2}") << "a folder part is dropped";
    EXPECT_EQ(read_file(dir.file("data/a/per/a.json")), "primary");
    // Two placed files give two reports, and with a step total of 0 there is no percentage to work
    // out, so both are 255.
    EXPECT_EQ(progress, (std::vector<std::uint8_t>{255, 255}));

    // SHA-256 of the seven bytes {"a":1}, in the upper-case form that file_sha256 returns.
    const std::string digest_of_a = "015ABD7F5CC57A2DD94B7590F04AD8084273905EE33EC5CEBEAE62276A97F862";
    manifest::Container container("app1", "1.0.0", manifest::Container_action::install,
                                  manifest::Container_type::ap_app);
    container.set_file_locations("app_config_for_PM_KVS", {"a.json", "sub/b.json"});
    // "00" can never equal a 64-digit digest, so looking up sub/b.json would throw. The quiet pass
    // below therefore proves that this entry is skipped.
    container.set_file_checksums("app_config_for_PM_KVS", {{"a.json", digest_of_a}, {"sub/b.json", "00"}});
    // The right digest passes; a path with a folder part is not looked up
    // by its file name, so it goes unchecked.
    EXPECT_NO_THROW(backends.check_config_files(fs::Path("per"), container, "app_config_for_PM_KVS"))
        << "digest of " << read_file(dir.file("data/b/per/a.json"));

    put(dir.file("data/b/per/a.json"), "tampered");
    // Written as try and catch because the message is compared as well as the type; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        backends.check_config_files(fs::Path("per"), container, "app_config_for_PM_KVS");
        ADD_FAILURE() << "a changed file passed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Hash value mistmatch. CRC failed for file: a.json");
    }

    try {
        backends.place_config_files(extraction, fs::Path("per"), {"c.json"});
        ADD_FAILURE() << "a missing file was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "File entry for c.json exists in manifest, but file is missing");
    }
    // The file lies beside the extraction folder, so "../canary" and "a/../../canary" both lead to
    // it. A refusal therefore cannot be explained by a missing file.
    put(dir.file("canary"), "keep");
    // The list mixes paths that climb out, an absolute path, and names such as ".", "sub/.." and
    // "sub/" that stand for a folder instead of a file.
    for (const std::string evil : {"../canary", "/etc/passwd", "sub/..", ".", "sub/", "a/../../canary"}) {
        EXPECT_THROW(backends.place_config_files(extraction, fs::Path("per"), {evil}), std::invalid_argument) << evil;
    }
    EXPECT_EQ(read_file(dir.file("canary")), "keep");
}

TEST_F(Backends, CarryOverLinksThePrimaryFileAndRemovalPrunesOnlyContainerFolders)
{
    put(dir.file("data/a/per/x.json"), "x");
    auto backends = manager();
    ASSERT_TRUE(backends.carry_over(fs::Path("per/x.json"), true));
    // Equal inode numbers show that no second copy of the data was made.
    EXPECT_EQ(inode_of(dir.file("data/b/per/x.json")), inode_of(dir.file("data/a/per/x.json")));
    EXPECT_FALSE(backends.carry_over(fs::Path("per/none.json"), true));
    // Joined to either data location, this path leads to an existing file of the primary, so false
    // has to come from the check of the path and not from a missing source.
    EXPECT_FALSE(backends.carry_over(fs::Path("../a/per/x.json"), true));

    put(dir.file("containers/b/app/deep/img"), "i");
    put(dir.file("containers/b/other/img"), "o");
    // Removing img empties deep and then app, so both folders go. The sibling folder other still
    // holds an image and has to stay.
    EXPECT_TRUE(backends.remove_container_file(fs::Path("app/deep/img")));
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/app"))) << "empty folders go up to the location";
    EXPECT_TRUE(nx::testing::exists(dir.file("containers/b/other/img")));
    EXPECT_TRUE(nx::testing::exists(dir.file("containers/b")));
    EXPECT_FALSE(backends.remove_container_file(fs::Path("gone/img"))) << "no parent folder";

    // The mirror's x.json is a hard link to the primary's. Removing it drops one of two names, and
    // the content stays reachable through the other.
    EXPECT_TRUE(backends.remove_from_mirror(fs::Path("per/x.json"), true));
    EXPECT_TRUE(nx::testing::exists(dir.file("data/b/per"))) << "data folders are never pruned";
    EXPECT_EQ(read_file(dir.file("data/a/per/x.json")), "x");

    put(dir.file("data/b/per/l1"), "1");
    put(dir.file("data/b/per/l2"), "2");
    // Only the file name of an entry counts, so "sub/l1" removes per/l1. Joined as written to
    // data/b/per, the last entry would reach the primary's x.json, which must still be there
    // afterwards.
    backends.remove_listed_files(fs::Path("per"), {"sub/l1", "l2", "../../a/per/x.json"});
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/l1")));
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/l2")));
    EXPECT_EQ(read_file(dir.file("data/a/per/x.json")), "x");
}

TEST_F(Backends, ProgressIsThePercentageOfTheStepTotal)
{
    auto backends = manager(nullptr, 3);
    for (int i = 0; i < 4; ++i) {
        backends.step_done();
    }
    // The value is 100 times the finished steps divided by the total, rounded down: 100/3 is 33
    // and 200/3 is 66. A fourth step of three gives 133, so the percentage is not held at 100.
    EXPECT_EQ(progress, (std::vector<std::uint8_t>{33, 66, 100, 133}));
}

TEST_F(Backends, RootPartitionIsWrittenOnlyWhenItIsABlockDevice)
{
    const std::string image = dir.write("rootfs.img", std::string(4096, 'r'));
    EXPECT_FALSE(manager().flash_rootfs(image));
    EXPECT_TRUE(log.contains(LogLevel::kError, "Cannot flash rootfs update: device finder is not ready"));

    auto no_inactive = manager(finder_with_command_line("root=/dev/vda\n"));
    // Drops the error of the manager without a finder, so that the empty log below speaks for the
    // next call alone.
    log.clear();
    EXPECT_FALSE(no_inactive.flash_rootfs(image));
    EXPECT_TRUE(log.texts().empty()) << "no inactive root named: nothing to say";

    // A regular file where the partition should be stays untouched.
    const std::string not_a_device = dir.write("not_a_device", "keep");
    EXPECT_FALSE(manager(finder_with_command_line("inactive_root=" + not_a_device + "\n")).flash_rootfs(image));
    EXPECT_EQ(read_file(not_a_device), "keep");
    EXPECT_TRUE(log.contains(LogLevel::kError, "is not a block device"));
    const std::string missing = dir.file("no_device");
    EXPECT_FALSE(manager(finder_with_command_line("inactive_root=" + missing)).flash_rootfs(image));
    EXPECT_FALSE(nx::testing::exists(missing)) << "no file is made in place of a missing node";

    Loop_device loop(dir.write("partition", std::string(8192, '\0')));
    // Loop devices need rights and kernel support that a machine may not lend. The rest of the
    // test is skipped then, with the reason that the helper recorded.
    NX_SKIP_IF_MISSING(loop.problem);
    ASSERT_TRUE(manager(finder_with_command_line("inactive_root=" + loop.path + "\n")).flash_rootfs(image));
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Successfully flashed the rootfs image to " + loop.path));

    // The same partition named by its partition UUID, as boot loaders pass it.
    std::filesystem::create_directories(dir.file("no_dev/disk/by-partuuid"));
    // The link plays the part of the one that udev keeps under /dev/disk/by-partuuid. Its name is
    // in lower case and the command line below uses upper case, so the look-up has to ignore case.
    std::filesystem::create_symlink(loop.path, dir.file("no_dev/disk/by-partuuid/0a1b2c3d-02"));
    const std::string second = dir.write("second.img", std::string(4096, 's'));
    ASSERT_TRUE(manager(finder_with_command_line("inactive_root=PARTUUID=0A1B2C3D-02\n")).flash_rootfs(second));
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Successfully flashed the rootfs image to " + loop.path));
    // The loop device is let go before its backing file is read, so the file is looked at only
    // after the device is done with it.
    loop.release();
    // The image covers the first 4096 of the partition's 8192 bytes, so only these are compared.
    // Finding 's' shows that the second image replaced the 'r' bytes of the first.
    EXPECT_EQ(read_file(dir.file("partition")).substr(0, 4096), std::string(4096, 's'));
}

class Hv_backends : public Backends {
protected:
    void SetUp() override
    {
        Backends::SetUp();
        // The two numbers bound the wait for an answer, so a test with a silent simulator ends
        // quickly.
        set_polling(5, 40);
    }
};

TEST_F(Hv_backends, PartitionImageGoesToStorageThenIsCommittedAndFinalized)
{
    // The answers are used in order, one for each command: 1 accepts the image, 1 accepts the
    // commit, 3 fails the rollback.
    Hvsim sim(dir, {"--answers", "1,1,3"});
    auto finder = sim.finder();
    auto backends = manager(finder, 1);
    const std::string image = dir.write("part.img", std::string(1024, 'p'));
    ASSERT_TRUE(backends.install_image(image, manifest::Container_type::partition, "hvpart"));
    EXPECT_EQ(read_file(sim.storage()), std::string(1024, 'p'));
    EXPECT_EQ(progress, std::vector<std::uint8_t>{100});
    EXPECT_TRUE(backends.commit_hv_update());
    EXPECT_FALSE(backends.rollback_hv_update()) << "the simulator answers failure";
    EXPECT_TRUE(log.contains(LogLevel::kError, "Cannot rollback HV update: rollback command failed"));
    // The three entries are the image's submission, the commit and the rollback. The simulator
    // records the rollback under the same word as the commit.
    EXPECT_EQ(sim.answered(), (std::vector<std::string>{"commit_update hvpart 2", "finish_update", "finish_update"}));
}

TEST_F(Hv_backends, AnOverlongImageIdFailsAfterTheImageWasWritten)
{
    Hvsim sim(dir, {});
    auto backends = manager(sim.finder());
    const std::string image = dir.write("part.img", "image");
    // "partition" has nine characters, one more than the field holds. The length is checked only
    // when the update is submitted, after the image was written, so the storage holds the image
    // although the call fails.
    EXPECT_FALSE(backends.install_image(image, manifest::Container_type::partition, "partition"));
    EXPECT_TRUE(log.contains(LogLevel::kError,
                             "Cannot flash HV update: Update image ID partition exceeds maximum field size of 8"));
    EXPECT_EQ(read_file(sim.storage()), "image");
    EXPECT_TRUE(progress.empty());
}

TEST_F(Hv_backends, SilenceAndAMissingFinderAreFailures)
{
    // Answer 0 is silence: the command is sent, but the wait for its result runs out.
    Hvsim sim(dir, {"--answers", "0"});
    auto backends = manager(sim.finder());
    EXPECT_FALSE(backends.flash_hv_update(dir.write("part.img", "image"), "p1"));
    EXPECT_TRUE(log.contains(LogLevel::kError, "Cannot flash HV update: submit update failed for p1"));
    EXPECT_FALSE(backends.cancel_hv_update());
    EXPECT_TRUE(log.contains(LogLevel::kError, "Cannot cancel HV update: cancel command failed"));

    auto without = manager();
    EXPECT_FALSE(without.flash_hv_update(dir.file("part.img"), "p1"));
    EXPECT_FALSE(without.commit_hv_update());
    EXPECT_FALSE(without.rollback_hv_update());
    EXPECT_FALSE(without.cancel_hv_update());
    // Each operation names itself in its own error line, so a log shows which one lacked the
    // finder.
    for (const char* text :
         {"Cannot flash HV update: device finder is not ready", "Cannot commit HV update: device finder is not ready",
          "Cannot rollback HV update: device finder is not ready",
          "Cannot cancel HV update: device finder is not ready"}) {
        EXPECT_TRUE(log.contains(LogLevel::kError, text)) << text;
    }
}

} // namespace
