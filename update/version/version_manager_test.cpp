// The version manager's phase moves on real phase directories: a package
// that unpacked into folders moves whole, and what cannot move is never
// dropped silently.
#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/installer_configuration.h"
#include "manifest/cluster.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "service/test_support.h"
#include "version/version_manager.h"

namespace {

using ara::ucm::version::Installation_phase;
using ara::ucm::version::Version_manager;
using nx::testing::read_file;
using nx::testing::write_file;

class Phase_moves : public ::testing::Test {
protected:
    void SetUp() override
    {
        ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
        configuration =
            std::make_shared<ara::ucm::Installer_configuration>(dir.file("ara_UCM.json"), "key", "/");
        versions = std::make_unique<Version_manager>(configuration);
    }

    std::string phase_dir(const std::string& phase) const { return dir.file("db/" + phase + "/7"); }

    nx::testing::Temp_dir dir{"ucm_versions_"};
    std::shared_ptr<ara::ucm::Installer_configuration> configuration;
    std::unique_ptr<Version_manager> versions;
};

TEST_F(Phase_moves, FoldersMoveWholeThroughThePhases)
{
    const std::string stage = phase_dir("transferring");
    std::filesystem::create_directories(stage + "/conf/deeper");
    std::filesystem::create_directories(stage + "/empty");
    write_file(stage + "/cluster_app.json", "{}");
    write_file(stage + "/conf/settings.txt", "level=3\n");
    write_file(stage + "/conf/deeper/more.txt", "more\n");

    versions->set_installation_phase(7, Installation_phase::transferred);
    EXPECT_FALSE(nx::testing::exists(stage));
    EXPECT_EQ(read_file(phase_dir("transferred") + "/conf/settings.txt"), "level=3\n");
    EXPECT_EQ(read_file(phase_dir("transferred") + "/conf/deeper/more.txt"), "more\n");
    EXPECT_TRUE(std::filesystem::is_directory(phase_dir("transferred") + "/empty"));
    EXPECT_EQ(versions->get_phase(7), Installation_phase::transferred);

    versions->set_installation_phase(7, Installation_phase::installing);
    EXPECT_FALSE(nx::testing::exists(phase_dir("transferred")));
    EXPECT_EQ(read_file(phase_dir("installing") + "/conf/deeper/more.txt"), "more\n");
    EXPECT_EQ(versions->get_phase(7), Installation_phase::installing);

    // Installed keeps the manifests only, folders included in what goes.
    versions->set_installation_phase(7, Installation_phase::installed);
    EXPECT_FALSE(nx::testing::exists(phase_dir("installing")));
    EXPECT_TRUE(nx::testing::exists(phase_dir("installed") + "/cluster_app.json"));
    EXPECT_FALSE(nx::testing::exists(phase_dir("installed") + "/conf"));
}

// A symbolic link inside a folder is not moved: the folder cannot be
// removed then, and the move fails with the file layer's error instead of
// dropping the link.
TEST_F(Phase_moves, WhatCannotMoveFailsTheMoveAndStays)
{
    const std::string stage = phase_dir("transferring");
    std::filesystem::create_directories(stage + "/conf");
    write_file(stage + "/conf/settings.txt", "level=3\n");
    std::filesystem::create_symlink("settings.txt", stage + "/conf/link");
    try {
        versions->set_installation_phase(7, Installation_phase::transferred);
        FAIL() << "the move succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("File: Cannot remove " + stage + "/conf"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(stage + "/conf/link"));
    EXPECT_EQ(read_file(phase_dir("transferred") + "/conf/settings.txt"), "level=3\n");
}

// A stored manifest naming an action nobody knows is logged and left out;
// the start goes on and the unfinished phases are cleared as usual.
TEST_F(Phase_moves, AnInstalledManifestWithAnUnknownActionDoesNotEndTheStart)
{
    std::filesystem::create_directories(phase_dir("installed"));
    write_file(phase_dir("installed") + "/cluster_app.json",
               R"({"cluster": {"cluster_name": "app", "version": "1.0.0", "action": "Install", "containers": []}})");
    std::filesystem::create_directories(phase_dir("transferring"));
    EXPECT_NO_THROW(versions->initialize());
    EXPECT_TRUE(versions->get_pending_clusters().empty());
    EXPECT_FALSE(nx::testing::exists(phase_dir("transferring")));
}

// After a restart the clusters of an installed session are pending again in
// version order, compared part by part as numbers; a manifest that cannot be
// read drops the session's clusters and is logged with its reason.
TEST_F(Phase_moves, StartMakesInstalledClustersPendingInVersionOrder)
{
    std::filesystem::create_directories(phase_dir("installed"));
    const auto manifest = [&](const std::string& name, const std::string& version) {
        write_file(phase_dir("installed") + "/cluster_" + name + ".json",
                   R"({"cluster": {"cluster_name": ")" + name + R"(", "version": ")" + version +
                       R"(", "action": "install", "containers": []}})");
    };
    manifest("a", "2.0.0");
    manifest("b", "1.10.0");
    manifest("c", "1.2.0");
    versions->initialize();
    std::vector<std::string> order;
    for (const auto& cluster : versions->get_pending_clusters()) {
        order.push_back(cluster.get_version().to_string());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1.2.0", "1.10.0", "2.0.0"}));

    write_file(phase_dir("installed") + "/cluster_d.json", "{");
    nx::testing::Log_capture log;
    Version_manager again(configuration);
    EXPECT_NO_THROW(again.initialize());
    EXPECT_TRUE(again.get_pending_clusters().empty());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Version_manager::initialize: invalid manifest file: Package: invalid manifest file: "));
}

// Readers of the installed clusters (GetVersions, GetExecutables) run on
// other threads than a commit that rewrites the same clusters: every
// answer is a whole list, never one that misses the cluster being updated.
TEST_F(Phase_moves, ReadersSeeWholeListsWhileCommitsRewriteThem)
{
    using ara::ucm::manifest::Cluster;
    using ara::ucm::manifest::Cluster_action;
    using ara::ucm::manifest::Container;
    const auto cluster = [](int index, int minor) {
        std::vector<Container> containers;
        for (int c = 0; c < 8; ++c) {
            containers.emplace_back("c" + std::to_string(c), "1." + std::to_string(minor) + ".0",
                                    ara::ucm::manifest::Container_action::update,
                                    ara::ucm::manifest::Container_type::ap_app);
        }
        return Cluster(static_cast<std::uint16_t>(index), "cluster" + std::to_string(index),
                       minor == 0 ? Cluster_action::install : Cluster_action::update,
                       "1." + std::to_string(minor) + ".0", containers, {});
    };
    constexpr int clusters = 6;
    for (int i = 0; i < clusters; ++i) {
        versions->add_pending_cluster(cluster(i, 0));
    }
    versions->store_pending_clusters();
    versions->clear_pending_clusters();

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                if (r == 0) {
                    if (versions->get_installed_cluster("cluster0").get_containers().size() != 8) {
                        ++torn;
                    }
                } else {
                    std::set<std::string> names;
                    for (const auto& entry : versions->get_installed_clusters()) {
                        names.insert(entry.get_name());
                    }
                    if (names.size() != clusters) {
                        ++torn;
                    }
                }
                ++reads;
            }
        });
    }
    for (int commit = 1; commit <= 20; ++commit) {
        for (int i = 0; i < clusters; ++i) {
            versions->add_pending_cluster(cluster(i, commit));
        }
        versions->store_pending_clusters();
        versions->clear_pending_clusters();
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "answers that missed a cluster or its containers, of " << reads.load();
    EXPECT_EQ(versions->get_installed_cluster("cluster3").get_version().to_string(), "1.20.0");
}

// At start the routed images and installation logs of sessions that have
// no phase any more (an abandoned transfer or install, a closed session) go;
// those of sessions still in a phase, and the A/B folders, stay.
TEST_F(Phase_moves, StartRemovesWhatSessionsWithoutAPhaseLeftBehind)
{
    const auto make = [&](const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(relative)).parent_path());
        write_file(dir.file(relative), "x");
    };
    // 7: an abandoned transfer; 8: transferred; 9: an interrupted install;
    // 10: closed long ago.
    make("db/transferring/7/part");
    make("containers/7/app/app.img");
    make("images/7/root.img");
    make("db/transferred/8/cluster_app.json");
    make("containers/8/app/app.img");
    make("images/8/root.img");
    make("db/logs/8");
    make("db/installing/9/cluster_app.json");
    make("images/9/root.img");
    make("db/logs/9");
    make("db/logs/10");
    make("containers/a/app/app.img");

    versions->initialize();
    for (const char* gone : {"containers/7", "images/7", "images/9", "db/logs/9", "db/logs/10"}) {
        EXPECT_FALSE(nx::testing::exists(dir.file(gone))) << gone;
    }
    for (const char* kept : {"containers/8/app/app.img", "images/8/root.img", "db/logs/8",
                             "containers/a/app/app.img", "db/transferred/8/cluster_app.json"}) {
        EXPECT_TRUE(nx::testing::exists(dir.file(kept))) << kept;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("containers/primary")));
}

// GetProgress reads while the installation reports its progress and a
// Close removes the session's value: a reader sees 255 (no value) or a
// value that was set, never one going back while the writer climbs.
TEST_F(Phase_moves, ProgressIsReadWhileTheInstallationReportsIt)
{
    std::atomic<bool> done{false};
    // Counted after each clear, before the next climb.
    std::atomic<int> round{0};
    std::thread installer([&] {
        for (int climb = 0; climb < 200; ++climb) {
            for (std::uint8_t value = 0; value <= 100; ++value) {
                versions->set_progress(7, value);
            }
            versions->clear_progress(7);
            ++round;
        }
        done = true;
    });
    bool sound = true;
    int last = -1;
    int last_round = -1;
    while (!done.load()) {
        const int before = round.load();
        const int value = versions->get_progress(7);
        const bool one_climb = before == round.load() && before == last_round;
        sound = sound && (value == 255 || value <= 100);
        if (value != 255) {
            sound = sound && (!one_climb || last == -1 || value >= last);
            last = value;
        }
        if (!one_climb) {
            last = value == 255 ? -1 : value;
        }
        last_round = before;
    }
    installer.join();
    EXPECT_TRUE(sound);
    EXPECT_EQ(versions->get_progress(7), 255);
}

} // namespace
