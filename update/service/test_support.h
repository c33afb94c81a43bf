/*
 * Gives tests an A/B system on disk and an installer that carries out no transaction. lay_out()
 * comes first: it makes the folders and links and writes the JSON from configuration_for() to the
 * configuration file, and activate() later repoints the links that it made. Fake_installer takes a
 * configuration object, from which it reads only the log path. A test sets the outcome with
 * answer(), lets the code under test call execute(), then checks recorded() and get_result().
 */
#pragma once

// A configuration over a temporary folder with real A/B locations and
// primary links, and a fake installer that records its transactions.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "fs/file.h"
#include "installer/installer.h"
#include "nx/testing/temp_dir.h"

namespace ucm_test {

// `folder` must be absolute and without a trailing slash: "/tmp/x" becomes "tmp/x", so the data
// link is "tmp/x/data/primary". An empty string makes substr throw std::out_of_range.
inline nlohmann::json configuration_for(const std::string& folder)
{
    // Locations are relative to the root "/".
    const std::string r = folder.substr(1);
    // A braced list of pairs that each start with a string becomes a JSON object. The empty list
    // at the end needs json::array(), as empty braces would give null.
    return {{"primary_data_symlink", r + "/data/primary"},
            {"primary_container_symlink", r + "/containers/primary"},
            {"cluster_app_path", {{"a", r + "/data/a"}, {"b", r + "/data/b"}}},
            {"container_paths", {{"a", r + "/containers/a"}, {"b", r + "/containers/b"}}},
            {"config_paths", {{"app_config_for_PM_KVS", "per"}}},
            {"stage_paths",
             {{"transferring", "transferring"},
              {"transferred", "transferred"},
              {"installing", "installing"},
              {"installed", "installed"},
              {"rolledback", "rolledback"},
              {"committed", "committed"}}},
            {"database_path", r + "/db"},
            {"sys_block_device_path", r + "/sys"},
            {"partition_image_path", r + "/images"},
            {"hv_status_poll_interval_in_millisec", 10},
            {"hv_status_poll_max_count", 3},
            {"consistency_protected_paths", nlohmann::json::array()}};
}

// The folders and links of an A/B system under `folder`, the data primary
// on "a", and "ara_UCM.json" at `configuration_file`.
inline void lay_out(const std::string& folder, const std::string& configuration_file)
{
    for (const char* sub : {"/data/a", "/data/b", "/containers/a", "/containers/b"}) {
        ara::ucm::fs::File(folder + sub).create_directories();
    }
    ::symlink((folder + "/data/a").c_str(), (folder + "/data/primary").c_str());
    ::symlink((folder + "/containers/a").c_str(), (folder + "/containers/primary").c_str());
    nx::testing::write_file(configuration_file, configuration_for(folder).dump());
}

// Switches both primary links, as the system does outside the daemon.
inline void activate(const std::string& folder, const std::string& location)
{
    // symlink() fails on a name that exists, so the old link goes first. With "b", "/data/primary"
    // under the folder then leads to "/data/b", and the container link likewise.
    for (const char* pair : {"/data/", "/containers/"}) {
        const std::string link = folder + pair + "primary";
        ::unlink(link.c_str());
        ::symlink((folder + pair + location).c_str(), link.c_str());
    }
}

struct Recorded {
    ara::ucm::Transaction_type type;
    std::string path;
};

class Fake_installer final : public ara::ucm::Installer {
public:
    explicit Fake_installer(std::shared_ptr<ara::ucm::Installer_configuration> config)
        : configuration(std::move(config))
    {}

    void execute(ara::ucm::Transaction_type type, const std::string& path) override
    {
        // As the lock is not yet held, a hook may call answer() or recorded() without deadlock,
        // and a code it sets there already applies to this transaction. If it throws, nothing is
        // recorded.
        if (hook) {
            hook(type);
        }
        const std::lock_guard guard(mutex);
        transactions.push_back({type, path});
        // There is no logger until the first set_session(); transactions before that are recorded
        // but not logged.
        if (logger) {
            logger->write_line(4, "executing transaction " + std::to_string(static_cast<int>(type)));
        }
        // The chosen code stays in force for later transactions until answer() changes it.
        result = next_result;
    }
    void set_session(std::uint32_t id) override
    {
        // Session 7 logs to "7" under the configured log path. The logger is built before the lock
        // is taken, so other calls don't wait for it.
        auto log = std::make_shared<ara::ucm::log::Logger>(
            (configuration->get_log_path() / std::to_string(id)).to_string());
        const std::lock_guard guard(mutex);
        session = id;
        logger = std::move(log);
    }
    std::uint32_t get_session() const override
    {
        const std::lock_guard guard(mutex);
        return session;
    }
    ara::ucm::Result_code get_result() const override
    {
        const std::lock_guard guard(mutex);
        return result;
    }
    std::shared_ptr<ara::ucm::log::Logger> get_logger() const override
    {
        const std::lock_guard guard(mutex);
        // The caller's copy keeps this logger alive after set_session() has put another in its
        // place.
        return logger;
    }
    std::shared_ptr<ara::ucm::Installer_configuration> get_configuration() const override { return configuration; }
    void set_task_controller(std::unique_ptr<ara::ucm::task::Task_controller> value) override
    {
        controller = std::move(value);
    }
    // Null until a controller is set; the installer keeps ownership, so the pointer ends with the
    // next set_task_controller().
    ara::ucm::task::Task_controller* get_task_controller() const override { return controller.get(); }

    std::vector<Recorded> recorded() const
    {
        const std::lock_guard guard(mutex);
        return transactions;
    }
    // Runs at the start of every transaction, outside the installer's lock
    // (set before the installer is used).
    std::function<void(ara::ucm::Transaction_type)> hook;

    // Leaves get_result() as it is until the next execute() takes the code over.
    void answer(ara::ucm::Result_code code)
    {
        const std::lock_guard guard(mutex);
        next_result = code;
    }

private:
    const std::shared_ptr<ara::ucm::Installer_configuration> configuration;
    mutable std::mutex mutex;
    std::uint32_t session = 0;
    ara::ucm::Result_code result = ara::ucm::Result_code::success;
    ara::ucm::Result_code next_result = ara::ucm::Result_code::success;
    std::shared_ptr<ara::ucm::log::Logger> logger;
    std::unique_ptr<ara::ucm::task::Task_controller> controller;
    std::vector<Recorded> transactions;
};

} // namespace ucm_test
