#include "installer/ucm_installer.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "fs/directory.h"
#include "fs/file.h"
#include "fs/os_error.h"
#include "installer/cluster_checks.h"
#include "installer/cluster_manager.h"
#include "manifest/manifest_reader.h"
#include "pkg/tar_inflater.h"
#include "service/usage_reporting.h"
#include "version/version_manager.h"

namespace ara::ucm {

namespace {

using Phase = version::Installation_phase;

constexpr std::uint8_t error_level = 2;
constexpr std::uint8_t info_level = 4;

std::shared_ptr<Installer> create_ucm_installer(std::shared_ptr<Installer_configuration> configuration,
                                                std::shared_ptr<version::Version_manager> versions)
{
    return std::make_shared<Ucm_installer_impl>(std::move(configuration), std::move(versions));
}

} // namespace

std::vector<fs::Path> make_transaction(const manifest::Container& container,
                                       const Installer_configuration& configuration)
{
    std::vector<fs::Path> paths;
    for (const auto& type : container.get_file_location_types()) {
        fs::Path folder;
        try {
            folder = configuration.get_config_path(type);
        } catch (const std::invalid_argument& error) {
            ara::log::LogError() << "Transaction: " << error.what();
            continue;
        }
        // The folder is one of each location, however it is written: the
        // install joins "/per" as "per", and so must the paths that the
        // commit carries over and the rollback removes, whose guard takes
        // only paths inside the location.
        std::string relative = folder.to_string();
        relative.erase(0, relative.find_first_not_of('/'));
        for (const auto& listed : container.get_file_locations(type)) {
            const std::string name = fs::Path(listed).get_filename();
            paths.push_back(relative.empty() ? fs::Path(name) : fs::Path(relative) / name);
        }
    }
    return paths;
}

Installer_factory::Installer_factory() : creators{{"ucm", &create_ucm_installer}}
{
}

std::shared_ptr<Installer> Installer_factory::create(const std::string& type,
                                                     std::shared_ptr<Installer_configuration> configuration,
                                                     std::shared_ptr<version::Version_manager> versions) const
{
    const auto found = creators.find(type);
    if (found == creators.end()) {
        throw std::runtime_error("Object type is not found for the name '" + type + "'");
    }
    return found->second(std::move(configuration), std::move(versions));
}

Ucm_installer_impl::Ucm_installer_impl(std::shared_ptr<Installer_configuration> config,
                                       std::shared_ptr<version::Version_manager> version_manager)
    : configuration(std::move(config)), versions(std::move(version_manager))
{
}

void Ucm_installer_impl::set_session(std::uint32_t id)
{
    std::shared_ptr<log::Logger> log;
    try {
        log = std::make_shared<log::Logger>((configuration->get_log_path() / std::to_string(id)).to_string());
    } catch (const std::invalid_argument& error) {
        // The daemon stays up; the session goes on without an installation
        // log and its results are still read through the result code.
        ara::log::LogError() << "Installer: no installation log for session " << id << ": " << error.what();
    }
    const std::lock_guard guard(mutex);
    session = id;
    logger = std::move(log);
}

std::uint32_t Ucm_installer_impl::get_session() const
{
    const std::lock_guard guard(mutex);
    return session;
}

Result_code Ucm_installer_impl::get_result() const
{
    return result_now();
}

std::shared_ptr<log::Logger> Ucm_installer_impl::get_logger() const
{
    const std::lock_guard guard(mutex);
    return logger;
}

void Ucm_installer_impl::set_task_controller(std::unique_ptr<task::Task_controller> value)
{
    const std::lock_guard guard(mutex);
    controller = std::move(value);
}

task::Task_controller* Ucm_installer_impl::get_task_controller() const
{
    const std::lock_guard guard(mutex);
    return controller.get();
}

void Ucm_installer_impl::set_device_finder(std::shared_ptr<hv::Device_finder> value)
{
    const std::lock_guard guard(mutex);
    finder = std::move(value);
}

Result_code Ucm_installer_impl::result_now() const
{
    const std::lock_guard guard(mutex);
    return result;
}

void Ucm_installer_impl::set_result(Result_code code)
{
    const std::lock_guard guard(mutex);
    result = code;
}

bool Ucm_installer_impl::cancelled() const
{
    const auto* task = get_task_controller();
    return task != nullptr && task->is_cancelled();
}

void Ucm_installer_impl::write_log(std::uint8_t level, const std::string& text) const
{
    if (const auto log = get_logger()) {
        log->write_line(level, text);
    }
}

void Ucm_installer_impl::execute(Transaction_type type, const std::string& package_directory)
{
    set_result(Result_code::success);
    const fs::Directory listing(package_directory);
    std::vector<std::string> manifests;
    for (const auto& name : listing.get_entries()) {
        if (Cluster_manifest_filter{}(name)) {
            manifests.push_back(name);
        }
    }
    try {
        std::vector<manifest::Cluster> clusters;
        for (const auto& name : manifests) {
            clusters.push_back(manifest::parse_cluster(manifest::read_document(listing, name)));
        }
        std::stable_sort(clusters.begin(), clusters.end(),
                         [](const auto& left, const auto& right) { return left.get_version() < right.get_version(); });
        if (clusters.empty()) {
            ara::log::LogError() << "Installer: no cluster manifests found)";
            write_log(error_level, "Installer: no cluster manifests found)");
            set_result(Result_code::invalid_manifest);
        }
        for (const auto& cluster : clusters) {
            if (const auto log = get_logger()) {
                // The blank line after it sets each cluster's lines apart.
                log->write_prefix(info_level) << "Executing '" << type << "' for " << cluster << "\n\n" << std::flush;
            }
            run_cluster(type, cluster, package_directory, manifests);
        }
    } catch (const std::logic_error& error) {
        // out_of_range included: an action word the tables do not know.
        ara::log::LogError() << "Installer: " << error.what();
        write_log(error_level, error.what());
        set_result(Result_code::invalid_manifest);
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Installer: " << error.what();
        write_log(error_level, error.what());
        set_result(Result_code::general_install_error);
    }
    if (const auto log = get_logger()) {
        std::ostringstream line;
        line << "Result of '" << type << "': " << result_now();
        log->write_line(info_level, line.str());
    }
}

void Ucm_installer_impl::run_cluster(Transaction_type type, const manifest::Cluster& cluster,
                                     const std::string& package_directory, const std::vector<std::string>& manifests)
{
    switch (type) {
    case Transaction_type::preprocess:
        if (result_now() == Result_code::success) {
            move_manifests(manifests, Phase::transferred, Phase::installing);
        }
        break;
    case Transaction_type::install:
        set_result(check_dependencies(cluster));
        set_result(install_cluster(cluster, package_directory));
        versions->add_pending_cluster(cluster);
        move_manifests(manifests, Phase::installing, Phase::installed);
        if (cancelled()) {
            set_result(Result_code::general_error);
        }
        break;
    case Transaction_type::commit: {
        // A cluster whose hypervisor update was not finalized must not let
        // a later cluster's success report the whole commit as done.
        const Result_code committed = commit_transaction(cluster);
        if (result_now() == Result_code::success) {
            set_result(committed);
        }
        versions->store_pending_clusters();
        // Recorded: a later commit in this run must not write them again,
        // one durable write each, and a cut among those writes must not
        // leave an older version recorded. A commit that failed keeps them
        // for its retry.
        if (result_now() == Result_code::success) {
            versions->clear_pending_clusters();
        }
        break;
    }
    case Transaction_type::rollback: {
        // The same for a rollback: a hypervisor update not rolled back or
        // cancelled stays reported whatever the clusters after it do.
        const Result_code rolled_back = rollback_transaction(cluster);
        if (result_now() == Result_code::success) {
            set_result(rolled_back);
        }
        versions->clear_pending_clusters();
        if (cancelled()) {
            get_task_controller()->reset();
        }
        break;
    }
    }
}

void Ucm_installer_impl::move_manifests(const std::vector<std::string>& manifests, version::Installation_phase from,
                                        version::Installation_phase to)
{
    if (result_now() != Result_code::success || cancelled() || manifests.empty()) {
        return;
    }
    const std::uint32_t id = get_session();
    const fs::Path source = versions->get_phase_path(id, from, true);
    const fs::Path target = versions->get_phase_path(id, to, true);
    fs::ensure_directory(target.to_string(), false);
    for (const auto& name : manifests) {
        const std::string to_path = (target / name).to_string();
        if (fs::File(to_path).exists()) {
            continue;
        }
        fs::File file((source / name).to_string());
        if (!file.move_to(to_path)) {
            throw std::runtime_error("Failed to move manifest from " + (source / name).to_string() + " to " + to_path);
        }
        Io_stats::get_instance().add_written_bytes(static_cast<std::uint64_t>(fs::File(to_path).size()));
    }
}

void Ucm_installer_impl::report_missing_cluster(const std::string& name)
{
    write_log(error_level, "Installer: dependency check failure, missing cluster: " + name);
}

Result_code Ucm_installer_impl::check_dependencies(const manifest::Cluster& cluster)
{
    if (result_now() != Result_code::success) {
        return result_now();
    }
    if (cancelled()) {
        return Result_code::success;
    }
    if (cluster.get_action() == manifest::Cluster_action::remove) {
        const auto installed = versions->get_installed_cluster(cluster.get_name());
        if (installed.get_name().empty()) {
            report_missing_cluster(cluster.get_name());
            return Result_code::missing_dependencies;
        }
        return installed.get_dependents().empty() ? Result_code::success : Result_code::missing_dependencies;
    }
    for (const auto& dependency : cluster.get_dependencies()) {
        if (dependency.get_type() == "conflicts" || dependency.get_operator() != ">=") {
            continue;
        }
        const auto installed = versions->get_installed_cluster(dependency.get_name());
        if (installed.get_name().empty()) {
            report_missing_cluster(dependency.get_name());
            return Result_code::missing_dependencies;
        }
        manifest::Version wanted;
        wanted.parse(dependency.get_version());
        if (installed.get_version() < wanted) {
            return Result_code::missing_dependencies;
        }
    }
    return Result_code::success;
}

Result_code Ucm_installer_impl::install_cluster(const manifest::Cluster& cluster, const std::string& package_directory)
{
    if (result_now() != Result_code::success) {
        return result_now();
    }
    if (cancelled()) {
        return Result_code::success;
    }
    const auto existing = versions->get_installed_cluster(cluster.get_name());
    Cluster_check check(cluster, existing);
    const bool passed = check.run();
    write_log(info_level, check.get_message());
    if (!passed) {
        return Result_code::invalid_manifest;
    }
    if (cancelled()) {
        return Result_code::success;
    }
    const std::uint32_t id = get_session();
    fs::Cluster_manager manager(configuration, finder, cluster.get_step_count(),
                                {[this, id](std::uint8_t percentage) { versions->set_progress(id, percentage); }});
    sync_app_images(cluster);
    for (const auto& container : cluster.get_containers()) {
        write_log(info_level, "Processing " + container.get_name());
        const manifest::Container* old = find_container(existing, container.get_name());
        Result_code answer = Result_code::success;
        switch (container.get_action()) {
        case manifest::Container_action::install:
            answer = install_container(manager, container, package_directory);
            break;
        case manifest::Container_action::update:
            if (old == nullptr) {
                answer = install_container(manager, container, package_directory);
            } else {
                answer = update_container(manager, *old, container);
                if (answer == Result_code::success) {
                    answer = install_container(manager, container, package_directory);
                }
            }
            break;
        case manifest::Container_action::remove:
            if (old != nullptr) {
                answer = remove_container(manager, *old);
            }
            break;
        default:
            break;
        }
        if (answer != Result_code::success) {
            return answer;
        }
        if (cancelled()) {
            return Result_code::success;
        }
    }
    return Result_code::success;
}

void Ucm_installer_impl::sync_app_images(const manifest::Cluster& cluster)
{
    const fs::Path staged = configuration->get_container_base_path() / std::to_string(get_session());
    bool flushed = false;
    for (const auto& container : cluster.get_containers()) {
        const auto action = container.get_action();
        if (container.get_type() == manifest::Container_type::ap_app &&
            (action == manifest::Container_action::install || action == manifest::Container_action::update)) {
            Descriptor image((staged / container.get_image()).to_string(), Descriptor_mode::read);
            image.fsync();
            flushed = true;
        }
    }
    if (flushed) {
        Descriptor folder(staged.to_string(), Descriptor_mode::read);
        folder.fsync();
    }
}

Result_code Ucm_installer_impl::install_container(fs::Cluster_manager& manager, const manifest::Container& container,
                                                  const std::string& package_directory)
{
    fs::Path source;
    switch (container.get_type()) {
    case manifest::Container_type::ap_app:
        source = configuration->get_container_base_path() / std::to_string(get_session());
        break;
    case manifest::Container_type::partition:
    case manifest::Container_type::kernel_rfs:
        source = configuration->get_partition_image_path() / std::to_string(get_session());
        break;
    default:
        source = fs::Path(package_directory);
        break;
    }
    const std::string image = (source / container.get_image()).to_string();
    if (!manager.install_image(image, container.get_type(), container.get_name())) {
        ara::log::LogError() << "Container copy error: " << image << ": " << last_os_error_message();
        return Result_code::general_install_error;
    }
    if (container.get_config().empty() || cancelled()) {
        return Result_code::success;
    }
    const std::string extraction = extract_config_archive(container, package_directory);
    if (extraction.empty()) {
        return Result_code::invalid_manifest;
    }
    bool failed = false;
    for (const auto& type : container.get_file_location_types()) {
        try {
            const fs::Path folder = configuration->get_config_path(type);
            manager.place_config_files(extraction, folder, container.get_file_locations(type));
            manager.check_config_files(folder, container, type);
        } catch (const std::invalid_argument& error) {
            ara::log::LogError() << error.what();
            write_log(error_level, error.what());
            failed = true;
        }
        if (cancelled()) {
            break;
        }
    }
    // Files the manifest does not list, and the folders of listed paths,
    // stay behind in the extraction; they belong to no location.
    fs::File(extraction).remove_all();
    return failed ? Result_code::invalid_manifest : Result_code::success;
}

std::string Ucm_installer_impl::extract_config_archive(const manifest::Container& container,
                                                       const std::string& package_directory)
{
    const std::string& name = container.get_config();
    const fs::Path archive = fs::Path(package_directory) / name;
    if (name.empty() || !fs::File(archive.to_string()).is_regular_file()) {
        ara::log::LogError() << "Installer: configuration archive missing: " << archive.to_string();
        return {};
    }
    const std::string output = (fs::Path(package_directory) / fs::Path(name).get_stem()).to_string();
    try {
        fs::ensure_directory(output, false);
        pkg::Tar_inflater tar(output);
        std::ifstream in(archive.to_string(), std::ios::binary);
        pkg::Tar_block block{};
        while (!tar.is_at_end() && in.read(reinterpret_cast<char*>(block.data()), block.size())) {
            tar.process_block(block);
        }
        if (!tar.is_at_end()) {
            // Cut short: what it would have brought cannot be told.
            throw std::runtime_error("no end of archive");
        }
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << "Installer: configuration archive " << archive.to_string() << ": " << error.what();
        write_log(error_level, "Installer: configuration archive " + name + ": " + error.what());
        fs::File(output).remove_all();
        return {};
    }
    return output;
}

Result_code Ucm_installer_impl::update_container(fs::Cluster_manager& manager, const manifest::Container& old,
                                                 const manifest::Container& updated)
{
    const auto old_types = old.get_file_location_types();
    for (const auto& type : updated.get_file_location_types()) {
        if (std::find(old_types.begin(), old_types.end(), type) == old_types.end()) {
            continue;
        }
        const fs::Path folder = configuration->get_config_path(type);
        manager.remove_listed_files(folder, old.get_file_locations(type));
        manager.remove_listed_files(folder, updated.get_file_locations(type));
    }
    for (const auto& type : updated.get_remove_file_types()) {
        manager.remove_listed_files(configuration->get_config_path(type), updated.get_remove_files(type));
    }
    if (!updated.get_image().empty() && !old.get_image().empty()) {
        manager.remove_container_file(fs::Path(old.get_name()) / old.get_image());
    }
    return Result_code::success;
}

Result_code Ucm_installer_impl::remove_container(fs::Cluster_manager& manager, const manifest::Container& installed)
{
    for (const auto& type : installed.get_file_location_types()) {
        manager.remove_listed_files(configuration->get_config_path(type), installed.get_file_locations(type));
    }
    manager.remove_container_file(fs::Path(installed.get_name()) / installed.get_image());
    return Result_code::success;
}

const manifest::Container* find_container(const manifest::Cluster& cluster, const std::string& name)
{
    for (const auto& container : cluster.get_containers()) {
        if (container.get_name() == name) {
            return &container;
        }
    }
    return nullptr;
}

} // namespace ara::ucm
