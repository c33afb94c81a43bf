#pragma once

// The installer: turns the cluster manifests of a package directory into
// changes of the mirror locations (install), and later brings the mirror
// in line with the new primary (commit) or takes the installation back out
// of it (rollback). One transaction at a time, called by the installer
// state machine under its mutex; the accessors for the session, its log and
// the result take a lock of their own, as other requests read them.
//
// result decides the course of an install: once a cluster fails, the later
// ones are only visited (added to the pending list, manifests not moved).
// Commit and rollback visit every cluster and leave the result of the last.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/path.h"
#include "installer/installer.h"
#include "manifest/cluster.h"
#include "version/version_manager.h"

namespace ara::ucm {

namespace fs {
class Cluster_manager;
}

// The container of that name in the cluster, or null.
const manifest::Container* find_container(const manifest::Cluster& cluster, const std::string& name);

// The configuration-file paths of one container, relative to a data
// location: for each file type (ascending) the type's configured folder
// joined with the file name of each listed path. Unknown file types are
// logged and skipped.
std::vector<fs::Path> make_transaction(const manifest::Container& container,
                                       const Installer_configuration& configuration);

class Ucm_installer_impl final : public Installer {
public:
    Ucm_installer_impl(std::shared_ptr<Installer_configuration> configuration,
                       std::shared_ptr<version::Version_manager> versions);

    void execute(Transaction_type type, const std::string& path) override;
    void set_session(std::uint32_t id) override;
    std::uint32_t get_session() const override;
    Result_code get_result() const override;
    std::shared_ptr<log::Logger> get_logger() const override;
    std::shared_ptr<Installer_configuration> get_configuration() const override { return configuration; }
    void set_task_controller(std::unique_ptr<task::Task_controller> controller) override;
    task::Task_controller* get_task_controller() const override;
    void set_device_finder(std::shared_ptr<hv::Device_finder> finder) override;

private:
    void run_cluster(Transaction_type type, const manifest::Cluster& cluster, const std::string& package_directory,
                     const std::vector<std::string>& manifests);
    void write_log(std::uint8_t level, const std::string& text) const;
    bool cancelled() const;
    Result_code result_now() const;
    void set_result(Result_code code);

    Result_code check_dependencies(const manifest::Cluster& cluster);
    Result_code install_cluster(const manifest::Cluster& cluster, const std::string& package_directory);
    void sync_app_images(const manifest::Cluster& cluster);
    Result_code install_container(fs::Cluster_manager& manager, const manifest::Container& container,
                                  const std::string& package_directory);
    Result_code update_container(fs::Cluster_manager& manager, const manifest::Container& old,
                                 const manifest::Container& updated);
    Result_code remove_container(fs::Cluster_manager& manager, const manifest::Container& installed);
    void move_manifests(const std::vector<std::string>& manifests, version::Installation_phase from,
                        version::Installation_phase to);
    std::string extract_config_archive(const manifest::Container& container, const std::string& package_directory);
    void report_missing_cluster(const std::string& name);

    Result_code commit_transaction(const manifest::Cluster& cluster);
    Result_code rollback_transaction(const manifest::Cluster& cluster);
    std::function<bool()> get_hv_rollback_transaction(fs::Cluster_manager& manager);
    void carry_over_config_files(fs::Cluster_manager& manager, const manifest::Container& container);
    void remove_config_files(fs::Cluster_manager& manager, const manifest::Container& container);
    bool copy_active_root(fs::Cluster_manager& manager, const char* step);

    const std::shared_ptr<Installer_configuration> configuration;
    const std::shared_ptr<version::Version_manager> versions;
    mutable std::mutex mutex;
    std::shared_ptr<log::Logger> logger;
    Result_code result = Result_code::success;
    std::uint32_t session = 0;
    std::shared_ptr<hv::Device_finder> finder;
    std::unique_ptr<task::Task_controller> controller;
};

} // namespace ara::ucm
