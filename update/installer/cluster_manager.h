#pragma once

// The file and device work of one cluster's transaction: images onto the
// inactive root partition, into the hypervisor's update partitions or into
// the mirror container location; configuration files into the mirror data
// location with their digests checked; hard links carried over from the
// primary location; removals from the mirror; the hypervisor's finishing
// commands; progress. Made anew for each cluster and transaction, it keeps
// nothing on disk of its own and never writes a primary location.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/path.h"
#include "manifest/cluster.h"

namespace ara::ucm {

class Installer_configuration;

namespace hv {
class Device_finder;
}

namespace fs {

using Progress_observer = std::function<void(std::uint8_t)>;

class Cluster_manager {
public:
    // finder may be null: every operation that needs it then fails with a
    // log line. step_total 0: every progress report is 255.
    Cluster_manager(std::shared_ptr<Installer_configuration> configuration, std::shared_ptr<hv::Device_finder> finder,
                    std::uint64_t step_total = 0, std::vector<Progress_observer> observers = {});

    bool install_image(const std::string& image_path, manifest::Container_type type, const std::string& name);
    bool flash_rootfs(const std::string& source);
    bool flash_hv_update(const std::string& image_path, const std::string& image_id);
    bool install_app_image(const std::string& image_path, const std::string& name);

    // std::invalid_argument for a listed file missing from the extraction
    // directory, a listed path that would leave its folders, or a digest
    // that differs.
    void place_config_files(const std::string& extraction_directory, const Path& config_directory,
                            const std::vector<std::string>& listed);
    void check_config_files(const Path& config_directory, const manifest::Container& container,
                            const std::string& file_type);

    bool carry_over(const Path& relative, bool data);
    void remove_listed_files(const Path& config_directory, const std::vector<std::string>& listed);
    bool remove_from_mirror(const Path& relative, bool data);
    bool remove_container_file(const Path& relative) { return remove_from_mirror(relative, false); }

    void step_done();

    bool commit_hv_update();
    bool rollback_hv_update();
    bool cancel_hv_update();

private:
    std::shared_ptr<Installer_configuration> configuration;
    std::shared_ptr<hv::Device_finder> finder;
    std::vector<Progress_observer> observers;
    std::uint64_t step_total;
    std::uint64_t steps_done = 0;
};

// True for a relative path without ".." components whose last part names a
// file ("." and an empty last part do not): a path that stays below the
// folder it is joined to.
bool stays_inside(const std::string& relative);

} // namespace fs
} // namespace ara::ucm
