/*
 * Walks two directory trees in step and leaves the work in each directory to the derived strategy.
 * run() first checks the two roots, then keeps a queue of relative paths: process_directory()
 * handles one and hands back the sub-directories to queue next. The protected-entry tests let a
 * strategy spare parts of the tree.
 */
#include "consistency/verify_directory_strategy.h"

#include <algorithm>
#include <deque>

#include "ara/log/logging.h"
#include "fs/file.h"

namespace ara::ucm::fs {

namespace {

// Lets entries written with and without the separator compare alike: "etc" becomes "/etc", and
// "/etc" stays.
std::string with_leading_separator(const std::string& text)
{
    return starts_with_separator(text) ? text : "/" + text;
}

} // namespace

bool is_real_directory(const std::string& path)
{
    return File(path).is_directory();
}

bool is_other_entry(const std::string& path)
{
    const File file(path);
    return !file.is_directory() && !file.is_regular_file();
}

void collect_subdirectory(std::vector<Path>& collected, const Path& relative, const std::string& name)
{
    const Path sub = relative / name;
    // The repair lists primary and mirror into the same vector, so a directory present on both
    // sides comes here twice but must be queued once.
    if (std::find(collected.begin(), collected.end(), sub) == collected.end()) {
        collected.push_back(sub);
    }
}

Verify_directory_strategy::Verify_directory_strategy(std::string primary, std::string mirror,
                                                     const std::vector<std::string>& entries)
    : primary_root(std::move(primary)), mirror_root(std::move(mirror))
{
    set_protected_entries(entries);
}

Path Verify_directory_strategy::primary_of(const Path& relative) const
{
    return Path(primary_root) / relative.to_string();
}

Path Verify_directory_strategy::mirror_of(const Path& relative) const
{
    return Path(mirror_root) / relative.to_string();
}

bool Verify_directory_strategy::is_protected_entry(const Path& directory, const std::string& root) const
{
    // Matches the protected directory itself, not what lies below it.
    return std::any_of(protected_entries.begin(), protected_entries.end(),
                       [&](const std::string& entry) { return directory == Path(root) / entry; });
}

bool Verify_directory_strategy::leads_to_protected_entry(const Path& relative) const
{
    // The roots are answered first: a lone separator would be a prefix of each protected path.
    if (relative.get_depth() == 0) {
        return false;
    }
    const std::string path = with_leading_separator(relative.to_string());
    return std::any_of(protected_entries.begin(), protected_entries.end(), [&](const std::string& entry) {
        const std::string protected_path = with_leading_separator(entry);
        return protected_path != path && protected_path.starts_with(path);
    });
}

bool Verify_directory_strategy::validate_locations() const
{
    if (Path(primary_root) == Path(mirror_root)) {
        ara::log::LogError() << "Cannot process directory" << mirror_root << "based on itself.";
        return false;
    }
    if (!is_real_directory(primary_root) || !is_real_directory(mirror_root)) {
        ara::log::LogError() << "Cannot process directories due to invalid type: " << primary_root << ","
                             << mirror_root;
        return false;
    }
    // Hard links cannot cross file systems, so the repair could not link between such roots.
    if (!File(primary_root).is_on_same_device(mirror_root)) {
        ara::log::LogError() << "Cannot process directories located on different devices:" << primary_root << ","
                             << mirror_root;
        return false;
    }
    return true;
}

bool Verify_directory_strategy::run()
{
    if (!validate_locations()) {
        return false;
    }
    // Taken from the back, added at the front: level by level.
    std::deque<Path> work{Path()};
    bool passed = true;
    while (!work.empty() && passed) {
        const Path relative = work.back();
        work.pop_back();
        // With a limit of 2, depths 0 and 1 are processed and deeper paths dropped.
        if (depth_limit != 0 && relative.get_depth() >= depth_limit) {
            continue;
        }
        auto [result, subdirectories] = process_directory(relative);
        passed = result;
        if (passed) {
            // If the root yields a and b, b is taken first and its children go in front of a, so a
            // still comes before them.
            work.insert(work.begin(), subdirectories.begin(), subdirectories.end());
        }
    }
    return passed;
}

} // namespace ara::ucm::fs
