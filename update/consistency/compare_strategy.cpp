/*
 * Checks one directory level of an A/B pair at a time and hands back the subdirectories still to
 * be checked. Each level is listed from both sides, because a single listing cannot show what
 * exists only on the other side. The first mismatch ends the level with an error line and an empty
 * list.
 */
#include "consistency/compare_strategy.h"

#include "ara/log/logging.h"
#include "fs/directory.h"
#include "fs/file.h"

namespace ara::ucm::fs {

namespace {

// Regular files of `side` must be the same files in `other`; real
// directories are collected for the next level.
bool compare_entries(const Path& side, const Path& other, const Path& relative, std::vector<Path>& collected)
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
        if (!counterpart.is_regular_file() || !entry.is_same_file(counterpart.get_path())) {
            return false;
        }
    }
    return true;
}

} // namespace

std::pair<bool, std::vector<Path>> Compare_strategy::process_directory(const Path& relative)
{
    const Path primary = primary_of(relative);
    const Path mirror = mirror_of(relative);
    // Success with an empty list keeps everything below a protected folder out of the comparison.
    if (is_protected_entry(primary, get_primary_root()) || is_protected_entry(mirror, get_mirror_root())) {
        ara::log::LogDebug() << "Consistency check protected directory found: " << primary.to_string();
        return {true, {}};
    }
    std::vector<Path> collected;
    const bool primary_exists = File(primary).exists();
    const bool mirror_exists = File(mirror).exists();
    // A folder above a protected one may be missing on one side: with etc/keys protected, etc
    // alone does not fail, but a regular file in it still does.
    bool passed = leads_to_protected_entry(relative) || (primary_exists && mirror_exists);
    // Only real directories are listed: a symbolic link in the place of a
    // directory is never followed.
    if (passed && is_real_directory(primary.to_string())) {
        passed = compare_entries(primary, mirror, relative, collected);
    }
    // The swapped pass finds files that only the mirror has, such as a stray one.
    if (passed && is_real_directory(mirror.to_string())) {
        passed = compare_entries(mirror, primary, relative, collected);
    }
    if (!passed) {
        ara::log::LogError() << "Consistency check failed for: " << primary.to_string() << "," << mirror.to_string();
        return {false, {}};
    }
    return {true, collected};
}

} // namespace ara::ucm::fs
