#include "consistency/repair_strategy.h"

#include <stdexcept>

#include "ara/log/logging.h"
#include "fs/directory.h"
#include "fs/file.h"

namespace ara::ucm::fs {

namespace {

enum class Link_mode { link, clean };

// link: every regular file of the primary `side` gets a hard link at the
// same name in `other` (replacing what stood there). clean: every regular
// file of the mirror `side` that is not the primary's file goes.
bool link_entries(const Path& side, const Path& other, const Path& relative, Link_mode mode,
                  std::vector<Path>& collected)
{
    const Directory listing(side.to_string());
    for (const auto& name : listing.get_entries()) {
        const File entry(side / name);
        if (entry.is_directory()) {
            collect_subdirectory(collected, relative, name);
            continue;
        }
        if (is_other_entry(entry.get_path())) {
            continue;
        }
        const File counterpart(other / name);
        if (counterpart.is_regular_file() && entry.is_same_file(counterpart.get_path())) {
            continue;
        }
        if (mode == Link_mode::clean) {
            entry.remove();
        } else if (!entry.create_link(counterpart.get_path(), false)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool Repair_strategy::create_mirror_directory(const Path& relative) const
{
    const std::string mirror = mirror_of(relative).to_string();
    if (!is_real_directory(primary_of(relative).to_string()) || File(mirror).exists()) {
        return true;
    }
    try {
        File(mirror).create_directories();
    } catch (const std::runtime_error& error) {
        ara::log::LogError() << error.what();
        return false;
    }
    return true;
}

bool Repair_strategy::repair_directory(const Path& relative) const
{
    const std::string primary = primary_of(relative).to_string();
    const std::string mirror = mirror_of(relative).to_string();
    if (is_real_directory(primary)) {
        return create_mirror_directory(relative);
    }
    if (!is_real_directory(mirror)) {
        return false;
    }
    if (get_depth_limit() == 0) {
        File(mirror).remove_all();
        return true;
    }
    try {
        File(mirror).remove_if_exists();
    } catch (const std::runtime_error& error) {
        // Not empty yet: its files go below, the folder at a later repair.
        ara::log::LogInfo() << error.what();
    }
    return true;
}

std::pair<bool, std::vector<Path>> Repair_strategy::process_directory(const Path& relative)
{
    const Path primary = primary_of(relative);
    const Path mirror = mirror_of(relative);
    if (is_protected_entry(primary, get_primary_root()) || is_protected_entry(mirror, get_mirror_root())) {
        ara::log::LogDebug() << "Consistency check protected directory found: " << primary.to_string() << ","
                             << mirror.to_string();
        return {true, {}};
    }
    std::vector<Path> collected;
    bool passed = leads_to_protected_entry(relative) ? create_mirror_directory(relative) : repair_directory(relative);
    // Only real directories are listed: a symbolic link in the place of a
    // directory is never followed into the primary or the mirror.
    if (passed && is_real_directory(primary.to_string())) {
        passed = link_entries(primary, mirror, relative, Link_mode::link, collected);
    }
    if (passed && is_real_directory(mirror.to_string())) {
        passed = link_entries(mirror, primary, relative, Link_mode::clean, collected);
    }
    if (!passed) {
        ara::log::LogError() << "Failed to repair directory: " << get_mirror_root();
        return {false, {}};
    }
    return {true, collected};
}

} // namespace ara::ucm::fs
