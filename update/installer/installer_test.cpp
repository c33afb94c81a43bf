// The installer over real A/B trees, a real version manager and
// installation database: install writes only the mirror, commit after the
// link switch makes the new mirror equal to the primary (hard links),
// rollback takes the installation out again; hypervisor commands go to
// hvsim.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "installer/cluster_manager.h"
#include "installer/installer_test_support.h"
#include "installer/ucm_installer.h"
#include "manifest/manifest_reader.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "service/service_manager.h"
#include "version/version_manager.h"

namespace {

using namespace ara::ucm;
using nlohmann::json;
using nx::testing::read_file;
using Phase = version::Installation_phase;
using ara::log::LogLevel;

// The helpers build the package and staging folders from this id, so they have to use the number
// that SetUp gives to the installer.
constexpr std::uint32_t session = 7;

// The flag true says that the path names a file, so only the folders above it are made.
void put(const std::string& path, const std::string& content)
{
    fs::ensure_directory(path, true);
    nx::testing::write_file(path, content);
}

// Equal numbers mean two names of one file, which is what a commit or rollback leaves when it
// links instead of copying. A path that cannot be read gives 0.
ino_t inode_of(const std::string& path)
{
    struct ::stat record {};
    return ::stat(path.c_str(), &record) == 0 ? record.st_ino : 0;
}

// Every regular file below the folder with its content.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // With an error code passed in, a folder that does not exist gives an empty map instead of an
    // exception, so a location can be compared before anything was put there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            // Keys are relative to the folder and contents are kept in full, so comparing two maps
            // notices an added, a lost and a changed file alike.
            files[entry.path().lexically_relative(folder).string()] = read_file(entry.path().string());
        }
    }
    return files;
}

// Builds one container entry of a manifest. An empty image or config leaves its key out
// altogether, and file locations are written only together with a config archive. The version is
// fixed at 1.0.0; tests of an update overwrite it.
json container(const std::string& name, const std::string& action, const std::string& type,
               const std::string& image = "", const std::string& config = "", json locations = json::object())
{
    json entry{{"name", name}, {"version", "1.0.0"}, {"action", action}, {"type", type}};
    if (!image.empty()) {
        entry["image"] = image;
    }
    if (!config.empty()) {
        entry["config"] = config;
        entry["file_locations"] = std::move(locations);
    }
    return entry;
}

// The action is taken as plain text and not checked, so a test can also write a word that the
// reader has to refuse.
json cluster(const std::string& name, const std::string& version, const std::string& action, json containers,
             json dependencies = json::array())
{
    return {{"cluster",
             {{"cluster_name", name},
              {"version", version},
              {"action", action},
              {"containers", std::move(containers)},
              {"dependencies", std::move(dependencies)}}}};
}

// The tree starts with a as the primary and b as the mirror. A first install therefore lands in b,
// and after switch_primary("b") and a commit the next one lands in a. Since the session id is
// fixed, tests with two transactions clear the leftovers of the first themselves.
class Installer_test : public ucm_install_test::Ab_tree {
protected:
    void SetUp() override
    {
        Ab_tree::SetUp();
        auto document = ucm_test::configuration_for(dir.path());
        // Maps each file type to a folder below the data location, so files of the first type land
        // in data/a/per or data/b/per. The second type lets a test fail one type and watch the
        // other.
        document["config_paths"] = {{"app_config_for_PM_KVS", "per"}, {"extra", "extra"}};
        // Together with the next line this limits the wait for a hypervisor answer to 40 polls of
        // 5 milliseconds, about 200 milliseconds.
        document["hv_status_poll_interval_in_millisec"] = 5;
        document["hv_status_poll_max_count"] = 40;
        nx::testing::write_file(dir.file("ara_UCM.json"), document.dump());
        // Replaces the configuration that the base class made, so that the version manager and the
        // installer below are both built on the file written just before.
        config = std::make_shared<Installer_configuration>(dir.file("ara_UCM.json"), dir.file("public.pem"), "/");
        versions = std::make_shared<version::Version_manager>(config);
        // The version manager is initialized before the installer gets it, because install, commit
        // and rollback look up installed and pending clusters in it.
        versions->initialize();
        installer = std::make_shared<Ucm_installer_impl>(config, versions);
        // The session comes before any transaction, since it opens the installation log that the
        // tests read back.
        installer->set_session(session);
        installer->set_task_controller(std::make_unique<task::Task_controller_impl>());
    }

    // The folder is asked of the version manager, so the tests look exactly where a transaction's
    // phase keeps its manifests.
    std::string phase(Phase which) const { return versions->get_phase_path(session, which, true).to_string(); }
    std::string package() const { return phase(Phase::installing); }

    void add_manifest(const std::string& name, const json& document) const
    {
        // The installer finds manifests by the form of this file name. The part after "cluster_"
        // need not be the cluster's own name, which the test of the version order makes use of.
        put(package() + "/cluster_" + name + ".json", document.dump());
    }
    void stage_app_image(const std::string& image, const std::string& content) const
    {
        // Application images wait in containers/7 for the install to move them. Images for
        // partitions and for the root file system are put into images/7 instead.
        put(dir.file("containers/" + std::to_string(session) + "/" + image), content);
    }
    // An uncompressed ustar archive of the files in the package folder.
    void add_config_archive(const std::string& archive, const std::map<std::string, std::string>& files) const
    {
        const std::string source = dir.file("archive_source");
        // Clears what an earlier call left behind; archiving a folder by its name would otherwise
        // take its old files along.
        fs::File(source).remove_all();
        std::vector<std::string> arguments{nx::testing::find_program("tar"), "--format=ustar", "-cf",
                                           package() + "/" + archive, "-C", source};
        std::set<std::string> tops;
        for (const auto& [name, content] : files) {
            put(source + "/" + name, content);
            // "sub/more.json" adds "sub". A name without a slash is added whole, since find then
            // gives npos and substr returns the full string. The set keeps a folder shared by
            // several files from being archived twice.
            tops.insert(name.substr(0, name.find('/')));
        }
        // By top-level name, so that folders come with their own entries.
        arguments.insert(arguments.end(), tops.begin(), tops.end());
        nx::testing::Child_process tar(arguments);
        // A failed assertion ends only this helper and not the calling test, so the message
        // carries what tar wrote to its error output.
        ASSERT_TRUE(tar.wait_for_exit() && tar.exited_with(0)) << tar.errors();
    }

    Result_code run(Transaction_type type, const std::string& folder)
    {
        // execute returns nothing; the result stays in the installer until the next transaction,
        // so it is fetched straight away.
        installer->execute(type, folder);
        return installer->get_result();
    }

    // The system switches the primary links to what was installed.
    void switch_primary(const std::string& location) const
    {
        ucm_test::activate(dir.path(), location);
        // symlink does not replace an existing name, so the old link has to be removed before the
        // new one is made.
        const std::string link = dir.file("containers/primary");
        ::unlink(link.c_str());
        ::symlink(dir.file("containers/" + location).c_str(), link.c_str());
    }

    // Tests also stream this text into their assertions, so a failure shows what the installer
    // recorded.
    std::string install_log() const { return read_file(installer->get_logger()->get_path()); }

    // Version 1 of a container, committed, placed nav.json and old.json;
    // version 2, installed into the mirror a, lists nav.json and drops
    // old.json through remove_files.
    void install_update_dropping_old_json()
    {
        add_manifest("nav", cluster("nav", "1.0.0", "install",
                                    {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                               {{"app_config_for_PM_KVS", {"nav.json", "old.json"}}})}));
        stage_app_image("nav.img", "nav");
        add_config_archive("nav.tar", {{"nav.json", "1"}, {"old.json", "old"}});
        ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
        // The switch comes before the commit because a commit links from the primary into the
        // mirror. With b as the primary, version 1 reaches a, where the update will then be
        // installed.
        switch_primary("b");
        ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
        // The second transaction runs under the same session id, so the pending clusters and both
        // phase folders of the first are cleared by hand.
        versions->clear_pending_clusters();
        fs::File(phase(Phase::installed)).remove_all();
        fs::File(package()).remove_all();

        auto updated = container("navapp", "update", "ap_app", "nav.img", "nav2.tar",
                                 {{"app_config_for_PM_KVS", {"nav.json"}}});
        updated["version"] = "2.0.0";
        // Grouped by file type like file_locations, since the type decides which folder old.json
        // is removed from.
        updated["remove_files"] = {{"app_config_for_PM_KVS", {"old.json"}}};
        add_manifest("nav", cluster("nav", "2.0.0", "update", {updated}));
        stage_app_image("nav.img", "nav2");
        add_config_archive("nav2.tar", {{"nav.json", "2"}});
        ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
        ASSERT_FALSE(nx::testing::exists(dir.file("data/a/per/old.json"))) << "the new version drops it";
        // The commit had made nav.json one file with a name in each location. The update has to
        // give the mirror a new file; writing through the link would change the running version
        // too.
        ASSERT_EQ(read_file(dir.file("data/a/per/nav.json")), "2");
        ASSERT_EQ(read_file(dir.file("data/b/per/old.json")), "old") << "the running version keeps it";
    }

    std::shared_ptr<version::Version_manager> versions;
    std::shared_ptr<Ucm_installer_impl> installer;
    nx::testing::Log_capture log;
};

// Appended to a listed file name after a colon, the digest makes the installer check the file once
// it is placed.
const std::string nav_digest = "015ABD7F5CC57A2DD94B7590F04AD8084273905EE33EC5CEBEAE62276A97F862";  // {"a":1}

TEST_F(Installer_test, InstallWritesTheMirrorAndCommitLinksTheNewMirrorToThePrimary)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json:" + nav_digest, "sub/more.json"}}})}));
    stage_app_image("nav.img", "navigation image");
    add_config_archive("nav.tar", {{"nav.json", "{\"a\":1}"}, {"sub/more.json", "more"}, {"unlisted", "x"}});
    put(dir.file("data/a/per/keep.json"), "primary data");
    // Both snapshots are taken before the install, so the later comparison covers each file of the
    // primary and not only the ones this test knows about.
    const auto primary_data = snapshot(dir.file("data/a"));
    const auto primary_containers = snapshot(dir.file("containers/a"));

    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    EXPECT_EQ(read_file(dir.file("containers/b/navapp/nav.img")), "navigation image");
    EXPECT_EQ(read_file(dir.file("data/b/per/nav.json")), "{\"a\":1}");
    // The folder part "sub" is dropped: files are placed by their file name in the folder of their
    // type.
    EXPECT_EQ(read_file(dir.file("data/b/per/more.json")), "more");
    EXPECT_EQ(snapshot(dir.file("data/a")), primary_data);
    EXPECT_EQ(snapshot(dir.file("containers/a")), primary_containers);
    EXPECT_FALSE(nx::testing::exists(package() + "/nav")) << "the extraction folder is gone";
    // The manifest has moved on to the installed phase, which is the folder that the commit below
    // is run on.
    EXPECT_TRUE(nx::testing::exists(phase(Phase::installed) + "/cluster_nav.json"));
    ASSERT_EQ(versions->get_pending_clusters().size(), 1u);
    // The install finished all of its steps, so the progress of the session stands at 100 percent.
    EXPECT_EQ(versions->get_progress(session), 100);
    const std::string text = install_log();
    EXPECT_NE(text.find("Executing 'install' for cluster: [ name nav"), std::string::npos) << text;
    EXPECT_NE(text.find("All cluster checks passed"), std::string::npos) << text;
    EXPECT_NE(text.find("Result of 'install': success"), std::string::npos) << text;

    // Stands in for the system starting from what was installed. From here on a is the mirror that
    // the commit has to fill.
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    // The links go from b, now the primary, to a. Equal inode numbers show that the image and both
    // configuration files exist once, under two names.
    EXPECT_EQ(inode_of(dir.file("containers/a/navapp/nav.img")), inode_of(dir.file("containers/b/navapp/nav.img")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/nav.json")), inode_of(dir.file("data/b/per/nav.json")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/more.json")), inode_of(dir.file("data/b/per/more.json")));
    // The cluster has moved from the pending list into the record of installed clusters.
    EXPECT_EQ(versions->get_installed_cluster("nav").get_name(), "nav");
    EXPECT_TRUE(versions->get_pending_clusters().empty()) << "a later commit does not record it again";
}

TEST_F(Installer_test, RollbackTakesTheInstallationOutOfTheMirror)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json"}}})}));
    stage_app_image("nav.img", "image");
    add_config_archive("nav.tar", {{"nav.json", "{}"}});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    ASSERT_TRUE(nx::testing::exists(dir.file("containers/b/navapp/nav.img")));

    const std::string rolled = phase(Phase::installed);
    // No switch came before, so b is still the mirror and the files of the install are simply
    // taken out of it.
    ASSERT_EQ(run(Transaction_type::rollback, rolled), Result_code::success);
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp"))) << "image and its emptied folder";
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/nav.json")));
    EXPECT_TRUE(versions->get_pending_clusters().empty());
    // This was a first install, so the primary never held the container, and the rollback must not
    // have put anything there.
    EXPECT_TRUE(snapshot(dir.file("containers/a")).empty());
}

TEST_F(Installer_test, UpdateCommitReplacesTheOldImageInTheNewMirror)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "v1.img")}));
    stage_app_image("v1.img", "one");
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success);
    // Both transactions share one session id, so what the first one left behind has to go before
    // the second package is written.
    versions->clear_pending_clusters();
    fs::File(phase(Phase::installed)).remove_all();
    fs::File(package()).remove_all();

    auto updated = container("navapp", "update", "ap_app", "v2.img");
    updated["version"] = "2.0.0";
    add_manifest("nav", cluster("nav", "2.0.0", "update", {updated}));
    stage_app_image("v2.img", "two");
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // The first commit had linked v1.img into a. The update takes it out there before v2.img moves
    // in, because the two names differ and nothing would overwrite it.
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp/v1.img"))) << "the mirror is now a";
    EXPECT_EQ(read_file(dir.file("containers/a/navapp/v2.img")), "two");
    EXPECT_EQ(read_file(dir.file("containers/b/navapp/v1.img")), "one") << "the primary keeps running v1";

    switch_primary("a");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    // This is the commit's own removal: b still held v1.img while it was the primary, and a link
    // named v2.img does not replace it.
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp/v1.img")));
    EXPECT_EQ(inode_of(dir.file("containers/b/navapp/v2.img")), inode_of(dir.file("containers/a/navapp/v2.img")));
    // The commit recorded the new version in place of 1.0.0.
    EXPECT_EQ(versions->get_installed_cluster("nav").get_version().to_string(), "2.0.0");
}

// A container that an update removes leaves the new mirror with its image
// and its listed configuration files; the primary keeps running them, and
// a container the update keeps stays.
TEST_F(Installer_test, UpdateRemovesAContainerFromTheNewMirror)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json"}}}),
                                 container("maps", "install", "ap_app", "maps.img")}));
    stage_app_image("nav.img", "nav");
    stage_app_image("maps.img", "maps");
    add_config_archive("nav.tar", {{"nav.json", "{}"}});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    // Makes sure that the first commit really linked the files into a. Otherwise their absence
    // after the update would prove nothing.
    ASSERT_TRUE(nx::testing::exists(dir.file("containers/a/navapp/nav.img")));
    ASSERT_TRUE(nx::testing::exists(dir.file("data/a/per/nav.json")));
    versions->clear_pending_clusters();
    fs::File(phase(Phase::installed)).remove_all();
    fs::File(package()).remove_all();

    // What it removes is what the installed container lists.
    auto removed = container("navapp", "remove", "ap_app", "nav.img");
    auto kept = container("maps", "keepexisting", "ap_app", "maps.img");
    // The cluster as a whole is updated while one of its containers is removed and the other kept:
    // each container carries its own action.
    add_manifest("nav", cluster("nav", "2.0.0", "update", {removed, kept}));
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp/nav.img"))) << "the mirror is now a";
    // The entry for the removed container lists no configuration files, so this removal can only
    // come from the list of the installed container.
    EXPECT_FALSE(nx::testing::exists(dir.file("data/a/per/nav.json")));
    // The kept container is neither installed again nor linked again; this is the copy that the
    // first commit put into a.
    EXPECT_EQ(read_file(dir.file("containers/a/maps/maps.img")), "maps");
    EXPECT_EQ(read_file(dir.file("containers/b/navapp/nav.img")), "nav") << "the primary keeps running it";
    EXPECT_TRUE(nx::testing::exists(dir.file("data/b/per/nav.json")));

    // Committed once the system runs from a: the old location, now the
    // mirror, loses the container too, and nothing is carried over.
    switch_primary("a");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp/nav.img")));
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/nav.json")));
    // A removed container must not return through the commit either: a carry-over from its old
    // lists would show up here.
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/a/navapp/nav.img")));
    EXPECT_EQ(read_file(dir.file("containers/b/maps/maps.img")), "maps");
}

// The commit of an update whose remove_files drops a file takes it out of
// the old location too; its rollback links it back into the mirror.
TEST_F(Installer_test, RemoveFilesOfAnUpdateGoAtCommit)
{
    // A failed ASSERT inside the helper returns only from the helper. The wrapper ends this test
    // as well, instead of letting it go on with a half-made state.
    ASSERT_NO_FATAL_FAILURE(install_update_dropping_old_json());
    switch_primary("a");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    // The file is not listed by version 2, so only its remove_files entry can take it out of b.
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/old.json")));
    // The file that both versions list is replaced as well: b now has a link to version 2's
    // nav.json.
    EXPECT_EQ(inode_of(dir.file("data/b/per/nav.json")), inode_of(dir.file("data/a/per/nav.json")));
}

TEST_F(Installer_test, RemoveFilesOfAnUpdateComeBackAtRollback)
{
    ASSERT_NO_FATAL_FAILURE(install_update_dropping_old_json());
    // No switch_primary came before this, so b is still the primary and supplies the files of
    // version 1.
    ASSERT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::success) << install_log();
    // The update's own list does not place old.json; it returns because the rollback carries over
    // the files of the installed container.
    EXPECT_EQ(inode_of(dir.file("data/a/per/old.json")), inode_of(dir.file("data/b/per/old.json")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/nav.json")), inode_of(dir.file("data/b/per/nav.json")));
    // Content "1" shows that version 2's file was taken out first and the link to version 1 put in
    // its place. It also shows that the install never wrote into the primary's file.
    EXPECT_EQ(read_file(dir.file("data/a/per/nav.json")), "1");
}

// Rolling back an update that removed a container brings the container's
// image and configuration files back into the mirror, as links to the
// primary's.
TEST_F(Installer_test, RollbackOfARemovalLinksTheContainerBackIntoTheMirror)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json"}}})}));
    stage_app_image("nav.img", "nav");
    add_config_archive("nav.tar", {{"nav.json", "{}"}});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    versions->clear_pending_clusters();
    fs::File(phase(Phase::installed)).remove_all();
    fs::File(package()).remove_all();

    // The new entry names the container and its image but no configuration files, so both the
    // removal and its rollback depend on what was recorded at the first commit.
    add_manifest("nav", cluster("nav", "2.0.0", "update", {container("navapp", "remove", "ap_app", "nav.img")}));
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // Checks that the install did take the files out, so that finding them after the rollback
    // means they were brought back.
    ASSERT_FALSE(nx::testing::exists(dir.file("containers/a/navapp/nav.img")));
    ASSERT_FALSE(nx::testing::exists(dir.file("data/a/per/nav.json")));

    ASSERT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::success) << install_log();
    EXPECT_EQ(inode_of(dir.file("containers/a/navapp/nav.img")), inode_of(dir.file("containers/b/navapp/nav.img")));
    EXPECT_EQ(inode_of(dir.file("data/a/per/nav.json")), inode_of(dir.file("data/b/per/nav.json")));
    // A rollback records nothing new: the version committed before stays the installed one.
    EXPECT_EQ(versions->get_installed_cluster("nav").get_version().to_string(), "1.0.0");
}

// An update of a cluster that is not installed: its rollback takes the new
// image and configuration files out of the mirror and carries nothing over.
TEST_F(Installer_test, RollbackOfAnUpdateOfANewContainerTakesOnlyItsFiles)
{
    // Exists in the primary alone and belongs to no container, so it would turn up in b if the
    // rollback linked more than the files of an installed version.
    put(dir.file("data/a/per/other.json"), "other");
    // The action is update although nothing is installed, so the rollback finds no earlier
    // container to restore.
    add_manifest("nav", cluster("nav", "2.0.0", "update",
                                {container("navapp", "update", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json"}}})}));
    stage_app_image("nav.img", "nav");
    add_config_archive("nav.tar", {{"nav.json", "{}"}});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    ASSERT_EQ(read_file(dir.file("containers/b/navapp/nav.img")), "nav");
    ASSERT_TRUE(nx::testing::exists(dir.file("data/b/per/nav.json")));

    ASSERT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::success) << install_log();
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp"))) << "image and its emptied folder";
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/nav.json")));
    EXPECT_FALSE(nx::testing::exists(dir.file("data/b/per/other.json"))) << "nothing is carried over";
    // The primary's file is untouched, neither removed nor replaced.
    EXPECT_EQ(read_file(dir.file("data/a/per/other.json")), "other");
}

// The daemon's own service manager, whose readers share the installation
// database with its installer: GetVersions answered during twenty commits
// names every cluster every time.
TEST_F(Installer_test, VersionsReadDuringCommitsAreWholeLists)
{
    // This manager has an installer of its own and takes the place of the fixture's, so reads and
    // commits go through the same object as in the running daemon.
    const auto manager = service::create_service_manager(config);
    const std::vector<std::string> names{"nav", "map", "radio"};
    // Runs one whole session for all three clusters: the package is written, preprocessed and
    // installed, the links are switched, then the session is committed and closed. Minor version 0
    // installs the clusters, and later ones update them.
    const auto update_to = [&](int minor) {
        // Each round gets a new session id, and both the package folder and the staging folder are
        // named after it.
        const std::uint32_t id = manager->start_session({});
        const std::string folder = dir.file("db/transferred/" + std::to_string(id));
        for (const auto& name : names) {
            auto entry = container(name + "app", minor == 0 ? "install" : "update", "ap_app", name + ".img");
            entry["version"] = "1." + std::to_string(minor) + ".0";
            put(folder + "/cluster_" + name + ".json",
                cluster(name, "1." + std::to_string(minor) + ".0", minor == 0 ? "install" : "update", {entry}).dump());
            put(dir.file("containers/" + std::to_string(id) + "/" + name + ".img"), std::to_string(minor));
        }
        // The locations take turns: minor 0 is installed into b, 1 into a, 2 into b again. The
        // switch has to name the location that was the mirror during this round.
        const std::string mirror = minor % 2 == 0 ? "b" : "a";
        ASSERT_EQ(manager->preprocess_update(id), Result_code::success) << minor;
        ASSERT_EQ(manager->install_update(id), Result_code::success) << minor;
        ucm_test::activate(dir.path(), mirror);
        ASSERT_EQ(manager->commit_update(id), Result_code::success) << minor;
        ASSERT_EQ(manager->close_session(id), Result_code::success) << minor;
    };
    // All three clusters are committed once before the readers start. Without this first round an
    // early answer would miss a cluster for the simple reason that it was not installed yet.
    ASSERT_NO_FATAL_FAILURE(update_to(0));

    // Shared between the test's thread and the readers, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            const std::set<std::string> all(names.begin(), names.end());
            while (!done.load()) {
                std::set<std::string> seen;
                for (const auto& entry : manager->get_versions()) {
                    // Only entries whose version begins with "1." are counted; rfind with position
                    // 0 compares nothing but the start of the string.
                    if (entry.version.rfind("1.", 0) == 0) {
                        seen.insert(entry.name);
                    }
                }
                // An answer is torn when a name is missing. Versions are not compared between
                // clusters here, so an answer given in the middle of a commit may mix two minor
                // versions.
                if (seen != all) {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    for (int minor = 1; minor <= 20; ++minor) {
        update_to(minor);
        // An ASSERT in the lambda returns only from the lambda, so the loop has to look for the
        // failure itself. It breaks instead of returning because the readers must be joined:
        // destroying a thread that is still joinable ends the program.
        if (::testing::Test::HasFatalFailure()) {
            break;
        }
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    // Without a single read, the count of zero torn answers would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "answers that missed a cluster, of " << reads.load();
    // With the threads joined, the last commit has to show for each cluster.
    for (const auto& entry : manager->get_versions()) {
        EXPECT_EQ(entry.version, "1.20.0") << entry.name;
    }
}

TEST_F(Installer_test, RefusalsLeaveTheLocationsAlone)
{
    struct Case {
        const char* what;
        json manifest;
        Result_code expected;
        // Looked for in the installation log, so a case passes only when the refusal has the
        // expected cause as well as the expected code.
        const char* log_text;
    };
    // Action words are matched exactly, so "Install" with a capital letter is unknown; "map::at"
    // is the standard library's text for the failed look-up. The other cases fail on a dependency,
    // on the checks of the cluster, or only when the container itself is installed.
    const std::vector<Case> cases{
        {"a >= dependency on a cluster that is not installed",
         cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "nav.img")},
                 {{{"dependency_name", "base"},
                   {"dependency_version", "1.0.0"},
                   {"dependency_operator", ">="},
                   {"dependency_type", "depends"}}}),
         Result_code::missing_dependencies, "dependency check failure, missing cluster: base"},
        {"removing a cluster that is not installed", cluster("nav", "1.0.0", "remove", json::array()),
         Result_code::missing_dependencies, "missing cluster: nav"},
        {"a failed cluster check", cluster("nav", "0.0.0", "install", {container("navapp", "install", "ap_app", "i")}),
         Result_code::invalid_manifest, "version is empty"},
        {"an action word nobody knows",
         cluster("nav", "1.0.0", "Install", {container("navapp", "install", "ap_app", "nav.img")}),
         Result_code::invalid_manifest, "map::at"},
        {"an ap_core container", cluster("nav", "1.0.0", "install", {container("core", "install", "ap_core", "c")}),
         Result_code::general_install_error, "Result of 'install': general_install_error"},
        {"an image that was never staged",
         cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "absent.img")}),
         Result_code::general_install_error, "Result of 'install': general_install_error"},
    };
    // Taken once before the loop: since no case may change the mirror, each of them is compared
    // with the same state.
    const auto mirror = snapshot(dir.file("containers/b"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::File(package()).remove_all();
        add_manifest("nav", c.manifest);
        // The two cases that expect general_install_error have to find no staged image, so nothing
        // is staged for them. For the others the image is there, which rules out its absence as
        // the reason for the refusal.
        if (c.expected != Result_code::general_install_error) {
            stage_app_image("nav.img", "image");
        }
        EXPECT_EQ(run(Transaction_type::install, package()), c.expected);
        EXPECT_NE(install_log().find(c.log_text), std::string::npos) << install_log();
        EXPECT_EQ(snapshot(dir.file("containers/b")), mirror);
        // Lets the next case start without pending clusters, whatever this one left.
        versions->clear_pending_clusters();
    }

    // "=" is checked for form only: the same dependency is not enforced.
    fs::File(package()).remove_all();
    add_manifest("nav", cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "nav.img")},
                                {{{"dependency_name", "base"},
                                  {"dependency_version", "1.0.0"},
                                  {"dependency_operator", "="},
                                  {"dependency_type", "depends"}}}));
    stage_app_image("nav.img", "image");
    // The cluster "base" is still not installed, yet the install goes through.
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
}

// A ">=" dependency is met by the installed cluster's version, not by its
// name alone.
TEST_F(Installer_test, AnInstalledDependencyBelowTheVersionAskedForIsMissing)
{
    // Installs and commits version 1.2.0, the version that the wanted ones below are measured
    // against.
    add_manifest("base", cluster("base", "1.2.0", "install", {container("baseapp", "install", "ap_app", "base.img")}));
    stage_app_image("base.img", "base");
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    versions->clear_pending_clusters();
    fs::File(phase(Phase::installed)).remove_all();

    struct Case {
        const char* wanted;
        Result_code expected;
    };
    // Parts of a version compare as numbers: 10 is more than 2, so 1.2.0 does not meet 1.10.0,
    // although as plain text "1.10.0" sorts before "1.2.0". Equality is enough, and 1.1.9 is lower
    // in spite of its larger last part.
    for (const Case& c : {Case{"1.10.0", Result_code::missing_dependencies}, Case{"2.0.0", Result_code::missing_dependencies},
                          Case{"1.2.0", Result_code::success}, Case{"1.1.9", Result_code::success}}) {
        SCOPED_TRACE(c.wanted);
        fs::File(package()).remove_all();
        add_manifest("nav", cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "nav.img")},
                                    {{{"dependency_name", "base"},
                                      {"dependency_version", c.wanted},
                                      {"dependency_operator", ">="},
                                      {"dependency_type", "depends"}}}));
        stage_app_image("nav.img", "image");
        EXPECT_EQ(run(Transaction_type::install, package()), c.expected) << install_log();
        // An accepted install leaves nav pending, which must not carry over into the next case.
        versions->clear_pending_clusters();
    }
}

TEST_F(Installer_test, ManifestsAreFoundByNameAndTakenInVersionOrder)
{
    // The flag false makes the named folder itself, so the installer meets a package that exists
    // but is empty.
    fs::ensure_directory(package(), false);
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::invalid_manifest);
    EXPECT_TRUE(log.contains(LogLevel::kError, "Installer: no cluster manifests found)"));

    // Neither file holds valid JSON. The first lacks the underscore and is not taken for a
    // manifest; the second counts as one although nothing follows the underscore, and it causes
    // the error below.
    put(package() + "/clusterX.json", "not json");
    put(package() + "/cluster_.json", "not json");
    EXPECT_EQ(run(Transaction_type::preprocess, package()), Result_code::invalid_manifest);
    EXPECT_NE(install_log().find("Package: invalid manifest file: "), std::string::npos) << install_log();

    // Only the file that counts as a manifest is removed. The other stays in the folder, and the
    // install still succeeds, so it is really ignored.
    fs::File(package() + "/cluster_.json").remove();
    // The file names sort the other way round from the versions, so an installer that followed the
    // folder's order would take 2.0.0 before 1.5.0.
    add_manifest("a_newer", cluster("newer", "2.0.0", "install", {container("n", "install", "ap_app", "n.img")}));
    add_manifest("z_older", cluster("older", "1.5.0", "install", {container("o", "install", "ap_app", "o.img")}));
    stage_app_image("n.img", "n");
    stage_app_image("o.img", "o");
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    const std::string text = install_log();
    // The log is written as the clusters are processed, so the earlier position in the text
    // belongs to the cluster that was taken first.
    EXPECT_LT(text.find("name older"), text.find("name newer")) << text;
}

TEST_F(Installer_test, ConfigurationErrorsFailTheContainerButPlaceTheOtherTypes)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"missing.json"}}, {"extra", {"x.json"}}})}));
    stage_app_image("nav.img", "image");
    // The archive has the file for the type "extra" only, so the other type fails while this one
    // can still be placed.
    add_config_archive("nav.tar", {{"x.json", "x"}});
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::invalid_manifest);
    EXPECT_NE(install_log().find("File entry for missing.json exists in manifest, but file is missing"),
              std::string::npos);
    // The failed type did not stop the loop over the types: the result is invalid_manifest, and
    // yet this file is in the mirror.
    EXPECT_EQ(read_file(dir.file("data/b/extra/x.json")), "x");

    // Both phases of the test use the same session, so package and pending clusters are cleared
    // before the second manifest.
    fs::File(package()).remove_all();
    versions->clear_pending_clusters();
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                           {{"app_config_for_PM_KVS", {"nav.json:" + nav_digest}}})}));
    stage_app_image("nav.img", "image");
    // The digest in the manifest belongs to {"a":1} while the archive holds {"a":2}: one changed
    // character has to be enough for a refusal.
    add_config_archive("nav.tar", {{"nav.json", "{\"a\":2}"}});
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::invalid_manifest);
    EXPECT_NE(install_log().find("Hash value mistmatch. CRC failed for file: nav.json"), std::string::npos);
}

// A configured folder written as absolute ("/per") is the same folder of
// each location as "per": the commit's carry-over and the rollback's
// removal get paths inside the location, which their guard accepts.
TEST_F(Installer_test, AnAbsoluteConfigurationFolderGivesPathsInsideTheLocation)
{
    // The container is copied out of the temporary cluster, so it stays valid after this
    // statement.
    const auto navapp = manifest::parse_cluster(
                            cluster("nav", "1.0.0", "install",
                                    {container("navapp", "install", "ap_app", "nav.img", "nav.tar",
                                               {{"app_config_for_PM_KVS", {"nav.json", "sub/more.json"}}})}))
                            .get_containers()
                            .at(0);
    // Covers the plain form and one or two leading slashes, which all have to end in the same
    // relative folder.
    for (const std::string folder : {"per", "/per", "//per"}) {
        auto document = ucm_test::configuration_for(dir.path());
        document["config_paths"] = {{"app_config_for_PM_KVS", folder}};
        nx::testing::write_file(dir.file("absolute.json"), document.dump());
        const Installer_configuration configured(dir.file("absolute.json"), "key", "/");
        std::vector<std::string> paths;
        for (const auto& path : make_transaction(navapp, configured)) {
            paths.push_back(path.to_string());
            // Checks the same rule that guards joined paths elsewhere: relative, without "..", and
            // ending in a file name.
            EXPECT_TRUE(fs::stays_inside(path.to_string())) << folder << ": " << path.to_string();
        }
        // The order follows the manifest's list, and "sub/more.json" becomes per/more.json because
        // only the file name is kept.
        EXPECT_EQ(paths, (std::vector<std::string>{"per/nav.json", "per/more.json"})) << folder;
    }
}

TEST_F(Installer_test, ACancelledInstallIsAGeneralError)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install", {container("navapp", "install", "ap_app", "nav.img")}));
    stage_app_image("nav.img", "image");
    // The request is raised before the install begins, so not even the first container may be
    // installed.
    installer->get_task_controller()->cancel();
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::general_error);
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp")));
    EXPECT_TRUE(installer->get_task_controller()->is_cancelled()) << "only a rollback resets the request";
    // The rollback has nothing to take out here, but it still succeeds and withdraws the request,
    // which the next line checks.
    EXPECT_EQ(run(Transaction_type::rollback, package()), Result_code::success);
    EXPECT_FALSE(installer->get_task_controller()->is_cancelled());
}

// The cancel flag as the installer reads it, held at its first look once
// `ready` says so, until another thread has raised the cancel.
class Meeting_controller final : public task::Task_controller {
public:
    explicit Meeting_controller(std::function<bool()> ready_when) : ready(std::move(ready_when)) {}
    void cancel() override { flag.store(true); }
    bool is_cancelled() const override
    {
        // Only the first look after ready becomes true is held up. Setting met lets the cancelling
        // thread go on, and the wait then lasts until its cancel is visible, so the two threads
        // meet at the same point in each run.
        if (!met.load() && ready()) {
            met = true;
            nx::testing::eventually([this] { return flag.load(); });
        }
        return flag.load();
    }
    void reset() override { flag.store(false); }
    // Written inside the const is_cancelled, hence mutable; read by the cancelling thread while
    // the installing one writes it, hence atomic.
    mutable std::atomic<bool> met{false};

private:
    std::function<bool()> ready;
    std::atomic<bool> flag{false};
};

// A CancelUpdate comes from a runtime thread while the install runs on a
// worker: raised while the first container is done, it lets that one
// finish, the second is never installed, and the install fails; the
// rollback then takes the first out and clears the request.
TEST_F(Installer_test, ACancelFromAnotherThreadStopsTheInstallAfterItsRunningContainer)
{
    add_manifest("nav", cluster("nav", "1.0.0", "install",
                                {container("navapp", "install", "ap_app", "nav.img"),
                                 container("radioapp", "install", "ap_app", "radio.img")}));
    stage_app_image("nav.img", "image");
    stage_app_image("radio.img", "image");
    // The folder of the first container appears in the mirror while that container is being
    // installed, so the first look at the flag after that is the one to be held.
    auto controller = std::make_unique<Meeting_controller>(
        [this] { return nx::testing::exists(dir.file("containers/b/navapp")); });
    // The pointer is kept because ownership moves to the installer in the next line. It stays
    // valid while the installer holds this controller.
    auto* meeting = controller.get();
    installer->set_task_controller(std::move(controller));
    // Waits until the install has reached its look at the flag, then raises the cancel the way a
    // service call would: through the installer and from another thread.
    std::thread cancelling([&] {
        nx::testing::eventually([&] { return meeting->met.load(); });
        installer->get_task_controller()->cancel();
    });
    const Result_code installed = run(Transaction_type::install, package());
    // Joined before any check, so that both threads are finished with the controller.
    cancelling.join();
    EXPECT_TRUE(meeting->met.load()) << "the install never looked after its first container";
    EXPECT_EQ(installed, Result_code::general_error);
    EXPECT_TRUE(nx::testing::exists(dir.file("containers/b/navapp"))) << "the running container was cut";
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/radioapp"))) << "installed after the cancel";
    // The install did not complete, so its manifest is still in the package folder, and the
    // rollback is run on that folder instead of the installed phase.
    EXPECT_EQ(run(Transaction_type::rollback, package()), Result_code::success);
    EXPECT_FALSE(nx::testing::exists(dir.file("containers/b/navapp")));
    EXPECT_FALSE(installer->get_task_controller()->is_cancelled());
}

class Installer_hv_test : public Installer_test {
protected:
    // Only writes the manifests and the images; the test runs the install itself. The versions
    // count up, so hva gets 1.0.0 and hvb 2.0.0, which fixes the order in which the installer
    // takes them.
    void install_partitions(const std::vector<std::string>& names)
    {
        int version = 1;
        for (const auto& name : names) {
            add_manifest(name, cluster(name, std::to_string(version++) + ".0.0", "install",
                                       {container(name, "install", "partition", name + ".img")}));
            put(dir.file("images/" + std::to_string(session) + "/" + name + ".img"), std::string(600, 'p'));
        }
    }
};

TEST_F(Installer_hv_test, AFailedFinalizeOfAnyClusterFailsTheCommit)
{
    // Two images committed, then the first finalize fails and the second
    // succeeds.
    ucm_install_test::Hvsim sim(dir, {"--answers", "1,1,3,1"});
    installer->set_device_finder(sim.finder());
    install_partitions({"hva", "hvb"});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // Both images have 600 bytes and pass through the same storage, so its size is that of one
    // image and not of two.
    EXPECT_EQ(read_file(sim.storage()).size(), 600u);
    switch_primary("b");
    // The failure of the first cluster decides the result, although the second one succeeds after
    // it.
    EXPECT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::session_blocking_state);
    // Two submissions and two finalizing commands: the commit went on to hvb after hva had failed.
    EXPECT_EQ(sim.answered(),
              (std::vector<std::string>{"commit_update hva 2", "commit_update hvb 2", "finish_update", "finish_update"}));
    EXPECT_FALSE(versions->get_pending_clusters().empty()) << "kept for the retry";
}

TEST_F(Installer_hv_test, AFailedRollbackOfAnyClusterFailsTheRollback)
{
    // The first cluster's rollback fails, the second one's succeeds: both
    // are still sent, and the failure is what the rollback reports.
    ucm_install_test::Hvsim sim(dir, {"--answers", "1,1,3,1"});
    installer->set_device_finder(sim.finder());
    install_partitions({"hva", "hvb"});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // Run without a switch before it, as for an installation that was never started from.
    EXPECT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::session_blocking_state);
    // The simulator records a rollback as finish_update, so the last two entries are the rollbacks
    // of the two clusters.
    EXPECT_EQ(sim.answered(),
              (std::vector<std::string>{"commit_update hva 2", "commit_update hvb 2", "finish_update", "finish_update"}));
    EXPECT_NE(install_log().find("Result of 'rollback': session_blocking_state"), std::string::npos) << install_log();
}

TEST_F(Installer_hv_test, RollbackAfterACancelSendsCancelOnceThenRollback)
{
    ucm_install_test::Hvsim sim(dir, {});
    installer->set_device_finder(sim.finder());
    install_partitions({"hva", "hvb"});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // Raised after the install has finished, so the images are already submitted and only the
    // rollback notices the request.
    installer->get_task_controller()->cancel();
    EXPECT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::success);
    // Counted in the service's log, because the simulator's list does not tell a rollback from a
    // commit.
    const auto cancels = log.containing("send command: 'cancel_update'");
    const auto rollbacks = log.containing("send command: 'rollback_update'");
    // The first cluster uses up the cancel, and the second is rolled back in the normal way.
    EXPECT_EQ(cancels.size(), 1u);
    EXPECT_EQ(rollbacks.size(), 1u);
}

// The rollback of an update of an installed partition container asks the
// hypervisor to roll back, and a failed answer fails the rollback.
TEST_F(Installer_hv_test, RollbackOfAPartitionUpdateRollsTheHypervisorBack)
{
    // Two good answers for the first install and commit, one for the
    // update's image, then the rollback's answer fails.
    ucm_install_test::Hvsim sim(dir, {"--answers", "1,1,1,3"});
    installer->set_device_finder(sim.finder());
    install_partitions({"hva"});
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    switch_primary("b");
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    versions->clear_pending_clusters();
    fs::File(phase(Phase::installed)).remove_all();
    fs::File(package()).remove_all();

    // Updates a container that is installed, so the rollback finds its earlier version; only then
    // does the update branch call on the hypervisor.
    auto updated = container("hva", "update", "partition", "hva.img");
    updated["version"] = "2.0.0";
    add_manifest("hva", cluster("hva", "2.0.0", "update", {updated}));
    put(dir.file("images/" + std::to_string(session) + "/hva.img"), std::string(600, 'q'));
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    // The command's failure is what the whole rollback reports, the same code that a failed commit
    // gives.
    EXPECT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::session_blocking_state);
    EXPECT_EQ(log.containing("send command: 'rollback_update'").size(), 1u);
    // Nobody raised a cancel, so the rollback command is the right one and the cancel command must
    // not appear.
    EXPECT_TRUE(log.containing("send command: 'cancel_update'").empty());
}

TEST_F(Installer_hv_test, ASilentHypervisorFailsTheInstallWithinThePolls)
{
    ucm_install_test::Hvsim sim(dir, {"--answers", "0"});
    installer->set_device_finder(sim.finder());
    install_partitions({"hva"});
    // The simulator never answers, so the install has to give up by itself once its 40 polls are
    // used.
    EXPECT_EQ(run(Transaction_type::install, package()), Result_code::general_install_error);
    EXPECT_TRUE(log.contains(LogLevel::kError, "Cannot flash HV update: submit update failed for hva"));
}

} // namespace

namespace {

TEST_F(Installer_test, RootFileSystemGoesToTheInactivePartitionAndCommitCopiesTheActiveOne)
{
    // Each source has its own letter: 'A' for the running root, '0' for the inactive one at the
    // start and 'N' for the new image. The content alone then tells where it came from.
    const std::string active_file = dir.write("active.part", std::string(4096, 'A'));
    const std::string inactive_file = dir.write("inactive.part", std::string(4096, '0'));
    ucm_install_test::Loop_device active(active_file);
    ucm_install_test::Loop_device inactive(inactive_file);
    // Both loop devices are needed, so the reason of whichever is missing skips the test.
    NX_SKIP_IF_MISSING(active.problem.empty() ? inactive.problem : active.problem);
    installer->set_device_finder(
        finder_with_command_line("root=" + active.path + " inactive_root=" + inactive.path + "\n"));
    add_manifest("base", cluster("base", "1.0.0", "install", {container("rootfs", "install", "kernel_rfs", "rfs.img")}));
    put(dir.file("images/" + std::to_string(session) + "/rfs.img"), std::string(4096, 'N'));

    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();
    std::string content;
    {
        // Read through the device itself, since the backing file is looked at only after the
        // device has been released.
        std::ifstream in(inactive.path, std::ios::binary);
        content.assign(4096, '\0');
        in.read(content.data(), 4096);
    }
    EXPECT_EQ(content, std::string(4096, 'N'));

    // The command line is the same as during the install, so 'A' still counts as the running root,
    // and the commit copies it over the new image.
    ASSERT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success) << install_log();
    // Both devices are released before the backing file is read, so the comparison sees what the
    // copy left in it.
    inactive.release();
    active.release();
    EXPECT_EQ(read_file(inactive_file), std::string(4096, 'A')) << "the running root is copied onto the inactive one";
}

// A rolled back root file system install leaves the inactive partition a
// copy of the running one again.
TEST_F(Installer_test, RollbackOfARootFileSystemCopiesTheActiveOneBack)
{
    const std::string active_file = dir.write("active.part", std::string(4096, 'A'));
    const std::string inactive_file = dir.write("inactive.part", std::string(4096, '0'));
    ucm_install_test::Loop_device active(active_file);
    ucm_install_test::Loop_device inactive(inactive_file);
    NX_SKIP_IF_MISSING(active.problem.empty() ? inactive.problem : active.problem);
    installer->set_device_finder(
        finder_with_command_line("root=" + active.path + " inactive_root=" + inactive.path + "\n"));
    add_manifest("base", cluster("base", "1.0.0", "install", {container("rootfs", "install", "kernel_rfs", "rfs.img")}));
    put(dir.file("images/" + std::to_string(session) + "/rfs.img"), std::string(4096, 'N'));
    ASSERT_EQ(run(Transaction_type::install, package()), Result_code::success) << install_log();

    // Run directly after the install, while the inactive partition holds the 'N' bytes of the new
    // image.
    ASSERT_EQ(run(Transaction_type::rollback, phase(Phase::installed)), Result_code::success) << install_log();
    inactive.release();
    active.release();
    // Not the '0' bytes it had before the install: the rollback restores no earlier content but
    // makes a copy of the running root.
    EXPECT_EQ(read_file(inactive_file), std::string(4096, 'A'));
}

TEST_F(Installer_test, AFailedCopyOfTheActiveRootFailsTheCommit)
{
    // The inactive root named on the command line is no block device.
    const std::string not_a_device = dir.write("not_a_device", "keep");
    installer->set_device_finder(finder_with_command_line("root=/dev/null inactive_root=" + not_a_device));
    add_manifest("base", cluster("base", "1.0.0", "install", {container("rootfs", "install", "kernel_rfs", "rfs.img")}));
    // The manifest is put straight into the installed phase, because an install would itself fail
    // on a target that is no block device, and only the commit is of interest here.
    put(phase(Phase::installed) + "/cluster_base.json", read_file(package() + "/cluster_base.json"));
    EXPECT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::general_install_error);
    // The regular file in place of the partition was not written, although the copy was tried.
    EXPECT_EQ(read_file(not_a_device), "keep");

    // Nothing named: nothing to copy, and the commit succeeds.
    installer->set_device_finder(finder_with_command_line("root=/dev/vda"));
    // The same folder is committed a second time, so a failed commit leaves its manifest in place
    // for another try.
    EXPECT_EQ(run(Transaction_type::commit, phase(Phase::installed)), Result_code::success);
}

} // namespace
