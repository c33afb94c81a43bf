#include "installer/cluster_manager.h"

#include <fstream>
#include <stdexcept>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "hv/device_finder.h"
#include "hv/hypervisor_updater.h"
#include "installer/block_copy.h"
#include "installer/file_digest.h"
#include "service/usage_reporting.h"

namespace ara::ucm::fs {

namespace {

void sync_directory(const std::string& path)
{
    Descriptor directory(path, Descriptor_mode::read);
    directory.fsync();
}

void require_inside(const std::string& listed)
{
    if (!stays_inside(listed)) {
        throw std::invalid_argument("File entry " + listed + " leaves its configuration folder");
    }
}

} // namespace

bool stays_inside(const std::string& relative)
{
    if (relative.empty() || relative.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    std::string part;
    while (true) {
        const auto end = relative.find('/', start);
        part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // The last part names the file itself: "." or nothing would name the
    // folder it is in.
    return !part.empty() && part != ".";
}

Cluster_manager::Cluster_manager(std::shared_ptr<Installer_configuration> config,
                                 std::shared_ptr<hv::Device_finder> device_finder, std::uint64_t total,
                                 std::vector<Progress_observer> progress)
    : configuration(std::move(config)),
      finder(std::move(device_finder)),
      observers(std::move(progress)),
      step_total(total)
{
}

bool Cluster_manager::install_image(const std::string& image_path, manifest::Container_type type,
                                    const std::string& name)
{
    bool installed = false;
    switch (type) {
    case manifest::Container_type::partition:
        installed = flash_hv_update(image_path, name);
        break;
    case manifest::Container_type::kernel_rfs:
        installed = flash_rootfs(image_path);
        break;
    case manifest::Container_type::ap_core:
        ara::log::LogWarn() << "Installation support for ap_core containers will be added later";
        break;
    case manifest::Container_type::ap_app:
        installed = install_app_image(image_path, name);
        break;
    default:
        break;
    }
    if (installed) {
        step_done();
    }
    return installed;
}

bool Cluster_manager::flash_rootfs(const std::string& source)
{
    if (!finder) {
        ara::log::LogError() << "Cannot flash rootfs update: device finder is not ready";
        return false;
    }
    const std::string target = finder->get_root_partition(true);
    if (target.empty()) {
        return false;
    }
    // Only a block device is a partition: a mistyped or missing node must
    // not become a regular file that takes the image in its place.
    std::string error;
    if (!copy_to_block_device(source, target, error)) {
        ara::log::LogError() << "Cannot flash rootfs update: " << error;
        return false;
    }
    ara::log::LogInfo() << "Successfully flashed the rootfs image to " << target;
    return true;
}

bool Cluster_manager::flash_hv_update(const std::string& image_path, const std::string& image_id)
{
    if (!finder) {
        ara::log::LogError() << "Cannot flash HV update: device finder is not ready";
        return false;
    }
    try {
        hv::Hypervisor_updater updater(finder, configuration);
        std::ifstream image(image_path, std::ios::binary);
        if (!image) {
            ara::log::LogError() << "Cannot flash HV update: cannot open " << image_path;
            return false;
        }
        if (!updater.write_image(image)) {
            return false;
        }
        if (!updater.commit_update(image_id)) {
            ara::log::LogError() << "Cannot flash HV update: submit update failed for " << image_id;
            return false;
        }
    } catch (const std::invalid_argument& error) {
        ara::log::LogError() << "Cannot flash HV update: " << error.what();
        return false;
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Cannot flash HV update: " << error.what();
        return false;
    }
    return true;
}

bool Cluster_manager::install_app_image(const std::string& image_path, const std::string& name)
{
    File image(image_path);
    if (!image.exists() || !stays_inside(name)) {
        return false;
    }
    const Path directory = configuration->get_mirror_location(false) / name;
    const std::string target = (directory / Path(image_path).get_filename()).to_string();
    File(target).remove_if_exists();
    ensure_directory(target, true);
    const bool moved = image.move_to(target);
    sync_directory(directory.to_string());
    return moved;
}

void Cluster_manager::place_config_files(const std::string& extraction_directory, const Path& config_directory,
                                         const std::vector<std::string>& listed)
{
    const Path mirror = configuration->get_mirror_location(true);
    for (const auto& path : listed) {
        require_inside(path);
        File source((Path(extraction_directory) / path).to_string());
        if (!source.exists()) {
            throw std::invalid_argument("File entry for " + path + " exists in manifest, but file is missing");
        }
        const std::string target = (mirror / config_directory / Path(path).get_filename()).to_string();
        File(target).remove_if_exists();
        ensure_directory(target, true);
        if (source.move_to(target)) {
            step_done();
            Io_stats::get_instance().add_written_bytes(static_cast<std::uint64_t>(File(target).size()));
        }
    }
}

void Cluster_manager::check_config_files(const Path& config_directory, const manifest::Container& container,
                                         const std::string& file_type)
{
    const Path mirror = configuration->get_mirror_location(true);
    for (const auto& path : container.get_file_locations(file_type)) {
        require_inside(path);
        const std::string name = Path(path).get_filename();
        const std::string expected = container.get_file_checksum(file_type, name);
        if (expected.empty()) {
            continue;
        }
        const std::string target = (mirror / config_directory / name).to_string();
        std::string actual;
        try {
            actual = file_sha256(target);
        } catch (const std::runtime_error&) {
            // A file that cannot be read does not match its digest.
        }
        if (actual != expected) {
            throw std::invalid_argument("Hash value mistmatch. CRC failed for file: " + path);
        }
    }
}

bool Cluster_manager::carry_over(const Path& relative, bool data)
{
    if (!stays_inside(relative.to_string())) {
        return false;
    }
    const File source((configuration->get_primary_location(data) / relative).to_string());
    const std::string target = (configuration->get_mirror_location(data) / relative).to_string();
    ensure_directory(target, true);
    if (!source.exists()) {
        return false;
    }
    return source.create_link(target, false);
}

void Cluster_manager::remove_listed_files(const Path& config_directory, const std::vector<std::string>& listed)
{
    const Path mirror = configuration->get_mirror_location(true);
    for (const auto& path : listed) {
        if (!stays_inside(path)) {
            ara::log::LogError() << "Cluster_manager::remove_listed_files: refused " << path;
            continue;
        }
        File((mirror / config_directory / Path(path).get_filename()).to_string()).remove_if_exists();
    }
}

bool Cluster_manager::remove_from_mirror(const Path& relative, bool data)
{
    if (!stays_inside(relative.to_string())) {
        return false;
    }
    const Path location = configuration->get_mirror_location(data);
    const Path target = location / relative;
    File(target.to_string()).remove_if_exists();
    const bool ok = File(target.get_parent()).exists();
    if (data || !ok) {
        return ok;
    }
    std::string folder = relative.get_parent();
    while (!folder.empty()) {
        const std::string path = (location / folder).to_string();
        if (!Directory(path).get_entries().empty()) {
            break;
        }
        File(path).remove();
        folder = Path(folder).get_parent();
    }
    sync_directory((folder.empty() ? location : location / folder).to_string());
    return ok;
}

void Cluster_manager::step_done()
{
    ++steps_done;
    const auto percentage =
        step_total == 0 ? std::uint8_t{255} : static_cast<std::uint8_t>(steps_done * 100 / step_total);
    for (const auto& observer : observers) {
        observer(percentage);
    }
}

bool Cluster_manager::commit_hv_update()
{
    if (!finder) {
        ara::log::LogError() << "Cannot commit HV update: device finder is not ready";
        return false;
    }
    const bool done = hv::Hypervisor_updater(finder, configuration).finalize_update();
    if (!done) {
        ara::log::LogError() << "Cannot commit HV update: finalize command failed";
    }
    return done;
}

bool Cluster_manager::rollback_hv_update()
{
    if (!finder) {
        ara::log::LogError() << "Cannot rollback HV update: device finder is not ready";
        return false;
    }
    const bool done = hv::Hypervisor_updater(finder, configuration).rollback_update();
    if (!done) {
        ara::log::LogError() << "Cannot rollback HV update: rollback command failed";
    }
    return done;
}

bool Cluster_manager::cancel_hv_update()
{
    if (!finder) {
        ara::log::LogError() << "Cannot cancel HV update: device finder is not ready";
        return false;
    }
    const bool done = hv::Hypervisor_updater(finder, configuration).cancel_update();
    if (!done) {
        ara::log::LogError() << "Cannot cancel HV update: cancel command failed";
    }
    return done;
}

} // namespace ara::ucm::fs
