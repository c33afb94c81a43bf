// Commit and rollback of one cluster. Commit runs after the primary links
// were switched to what installation wrote: the new mirror (the previous
// software) is brought in line with the primary by hard links, hypervisor
// updates are finalized and the running root partition is copied onto the
// inactive one. Rollback runs instead: it takes out of the mirror what
// installation put there and links the installed versions' files back.
#include "ara/log/logging.h"
#include "daemon/installer_configuration.h"
#include "hv/device_finder.h"
#include "installer/cluster_manager.h"
#include "installer/ucm_installer.h"
#include "version/version_manager.h"

namespace ara::ucm {

namespace {

using manifest::Container_action;
using manifest::Container_type;

// The path is relative to a container location: container navapp with image nav.img gives
// navapp/nav.img, in the mirror and in the primary alike.
fs::Path image_of(const manifest::Container& container)
{
    return fs::Path(container.get_name()) / container.get_image();
}

} // namespace

// The paths from make_transaction are relative to the data location, such as per/nav.json. A link
// that cannot be made neither stops the loop nor reaches the caller.
void Ucm_installer_impl::carry_over_config_files(fs::Cluster_manager& manager, const manifest::Container& container)
{
    for (const auto& path : make_transaction(container, *configuration)) {
        manager.carry_over(path, true);
    }
}

// Takes out two sets of files: those the container lists as its own, and those its manifest asks
// to drop.
void Ucm_installer_impl::remove_config_files(fs::Cluster_manager& manager, const manifest::Container& container)
{
    for (const auto& path : make_transaction(container, *configuration)) {
        manager.remove_from_mirror(path, true);
    }
    // The files to drop are grouped by type because each type has its own folder below the data
    // location.
    for (const auto& type : container.get_remove_file_types()) {
        manager.remove_listed_files(configuration->get_config_path(type), container.get_remove_files(type));
    }
}

bool Ucm_installer_impl::copy_active_root(fs::Cluster_manager& manager, const char* step)
{
    // The mutex guards the finder member. A copy of the shared pointer keeps the finder alive for
    // this call, and the lock is not held during the slow copy of a partition.
    const auto devices = [this] {
        const std::lock_guard guard(mutex);
        return finder;
    }();
    // Without an inactive root partition there is nothing to bring in line.
    if (!devices || devices->get_root_partition(true).empty()) {
        return true;
    }
    // The argument false asks for the running root partition, which serves as the source in place
    // of an image file; flash_rootfs finds the inactive target itself.
    if (!manager.flash_rootfs(devices->get_root_partition(false))) {
        ara::log::LogError() << step << ": copying the active root partition onto the inactive one failed";
        // The failure is written twice: to the service's log and to the installation log of the
        // session.
        write_log(2, std::string(step) + ": copying the active root partition onto the inactive one failed");
        return false;
    }
    return true;
}

// Works through the containers in manifest order and returns at the first failure of a root or
// hypervisor step, leaving the containers after it untouched.
Result_code Ucm_installer_impl::commit_transaction(const manifest::Cluster& cluster)
{
    const auto devices = [this] {
        const std::lock_guard guard(mutex);
        return finder;
    }();
    // No step total and no observers are passed, so a commit reports no progress.
    fs::Cluster_manager manager(configuration, devices);
    // This still describes the previous version of the cluster. The old pointers below refer to
    // its containers, so it has to live as long as the loop.
    const auto existing = versions->get_installed_cluster(cluster.get_name());
    for (const auto& container : cluster.get_containers()) {
        const manifest::Container* old = find_container(existing, container.get_name());
        const auto action = container.get_action();
        if (action == Container_action::keepexisting) {
            continue;
        }
        // A removal goes by the lists of the installed container, since the new manifest entry may
        // name little more than the container itself.
        if (action == Container_action::remove) {
            if (old != nullptr) {
                // A container recorded without an image has no file to take out.
                if (container.get_type() == Container_type::ap_app && !old->get_image().empty()) {
                    manager.remove_container_file(image_of(*old));
                }
                remove_config_files(manager, *old);
            }
            continue;
        }
        if (action != Container_action::install && action != Container_action::update) {
            continue;
        }
        // The old image goes by its own name before the new one is linked. Otherwise v1.img would
        // stay beside v2.img, because a link under another name replaces nothing.
        if (action == Container_action::update && old != nullptr) {
            if (container.get_type() == Container_type::ap_app && !old->get_image().empty()) {
                manager.remove_container_file(image_of(*old));
            }
            // The new container's lists are used here: the files it lists are linked afresh below,
            // and its remove_files entries are what takes dropped files out of the old location.
            remove_config_files(manager, container);
        }
        // The work that depends on the type comes first; the configuration files are carried over
        // for each type, after the switch or just before an early return.
        switch (container.get_type()) {
        case Container_type::kernel_rfs:
            if (!copy_active_root(manager, "Commit")) {
                // The configuration files are linked even though the commit is about to fail, so
                // they match the primary whatever became of the partition.
                carry_over_config_files(manager, container);
                return Result_code::general_install_error;
            }
            break;
        case Container_type::partition:
            // Sent once for each partition container. A failure gets a result code of its own,
            // which tells it from a failed root copy.
            if (!manager.commit_hv_update()) {
                carry_over_config_files(manager, container);
                return Result_code::session_blocking_state;
            }
            break;
        case Container_type::ap_core:
            ara::log::LogWarn() << (action == Container_action::update
                                        ? "Commit: support for ap_core containers will be added later"
                                        : "Commit: Support for ap_core containers will be added later");
            break;
        case Container_type::ap_app:
            // The argument false selects the container location; configuration files pass true for
            // the data location.
            manager.carry_over(image_of(container), false);
            break;
        }
        carry_over_config_files(manager, container);
    }
    return Result_code::success;
}

std::function<bool()> Ucm_installer_impl::get_hv_rollback_transaction(fs::Cluster_manager& manager)
{
    // Whether to cancel or to roll back is decided at each call, not when the function is made.
    // The manager is captured by reference and has to outlive the function.
    return [this, &manager] { return cancelled() ? manager.cancel_hv_update() : manager.rollback_hv_update(); };
}

// The primary still holds the previous version, so it is the source of what is linked back. Only
// the mirror, the inactive root partition and the hypervisor's update are touched.
Result_code Ucm_installer_impl::rollback_transaction(const manifest::Cluster& cluster)
{
    const auto devices = [this] {
        const std::lock_guard guard(mutex);
        return finder;
    }();
    fs::Cluster_manager manager(configuration, devices);
    const auto existing = versions->get_installed_cluster(cluster.get_name());
    const auto hv = get_hv_rollback_transaction(manager);
    for (const auto& container : cluster.get_containers()) {
        const manifest::Container* old = find_container(existing, container.get_name());
        const auto type = container.get_type();
        switch (container.get_action()) {
        case Container_action::update:
            if (type == Container_type::ap_app) {
                manager.remove_container_file(image_of(container));
            }
            // The new files have to go before the old ones are linked back. Both versions can use
            // the same name, such as per/nav.json, and removing it later would take away the
            // restored file.
            remove_config_files(manager, container);
            // An update of a container that was not installed has no earlier files to bring back.
            if (old == nullptr) {
                break;
            }
            if (type == Container_type::kernel_rfs) {
                const bool copied = copy_active_root(manager, "Rollback");
                // Linked back before the result of the copy is looked at, so a failed copy still
                // leaves the old configuration files in the mirror.
                carry_over_config_files(manager, *old);
                if (!copied) {
                    return Result_code::general_install_error;
                }
            } else if (type == Container_type::partition) {
                const bool rolled_back = hv();
                carry_over_config_files(manager, *old);
                if (!rolled_back) {
                    return Result_code::session_blocking_state;
                }
            } else if (type == Container_type::ap_core) {
                ara::log::LogWarn() << "Rollback: support for ap_core containers will be added later";
                carry_over_config_files(manager, *old);
            } else if (type == Container_type::ap_app) {
                manager.carry_over(image_of(*old), false);
                carry_over_config_files(manager, *old);
            }
            break;
        // A fresh install has no earlier version, so its files are only taken out. The
        // configuration files go even when the partition step before them failed.
        case Container_action::install:
            if (type == Container_type::kernel_rfs) {
                const bool copied = copy_active_root(manager, "Rollback");
                remove_config_files(manager, container);
                if (!copied) {
                    return Result_code::general_install_error;
                }
            } else if (type == Container_type::partition) {
                const bool rolled_back = hv();
                remove_config_files(manager, container);
                if (!rolled_back) {
                    return Result_code::session_blocking_state;
                }
            } else if (type == Container_type::ap_core) {
                ara::log::LogWarn() << "Rollback: Support for ap_core containers will be added later";
                remove_config_files(manager, container);
            } else if (type == Container_type::ap_app) {
                manager.remove_container_file(image_of(container));
                remove_config_files(manager, container);
            }
            break;
        // Installation took this container out of the mirror while the primary kept it, so links
        // to the primary's files restore it.
        case Container_action::remove:
            if (old != nullptr) {
                if (type == Container_type::ap_app) {
                    manager.carry_over(image_of(*old), false);
                }
                carry_over_config_files(manager, *old);
            }
            break;
        // Containers marked keepexisting end up here: there is nothing of theirs to undo.
        default:
            break;
        }
    }
    return Result_code::success;
}

} // namespace ara::ucm
