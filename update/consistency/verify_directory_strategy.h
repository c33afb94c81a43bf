#pragma once

// The walk shared by the check and the repair of an A/B location pair: two
// roots (primary and mirror), directories named by their path relative to
// both, processed level by level from the roots down. What is done in each
// directory is the derived strategy's.
//
// Entry kinds are always taken with lstat: a symbolic link is never taken
// for what it points to, and links, devices, pipes and sockets are left
// alone on both sides.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fs/path.h"

namespace ara::ucm::fs {

bool is_real_directory(const std::string& path);
bool is_other_entry(const std::string& path);

class Verify_directory_strategy {
public:
    // `protected_entries` are paths relative to each root that are skipped.
    Verify_directory_strategy(std::string primary_root, std::string mirror_root,
                              const std::vector<std::string>& protected_entries);
    virtual ~Verify_directory_strategy() = default;
    Verify_directory_strategy(const Verify_directory_strategy&) = delete;
    Verify_directory_strategy& operator=(const Verify_directory_strategy&) = delete;

    void set_protected_entries(const std::vector<std::string>& entries) { protected_entries = entries; }
    // 0: no limit; otherwise only directories of a depth below it.
    void set_depth_limit(std::uint64_t limit) { depth_limit = limit; }

    // Validates the roots, then processes directories until one fails or
    // all are done. std::runtime_error from below (a directory that cannot
    // be listed, an entry that cannot be removed) passes on.
    bool run();

protected:
    // Whether the directory passed (or was repaired), and the relative paths
    // of the sub-directories still to be processed.
    virtual std::pair<bool, std::vector<Path>> process_directory(const Path& relative) = 0;

    Path primary_of(const Path& relative) const;
    Path mirror_of(const Path& relative) const;
    bool is_protected_entry(const Path& directory, const std::string& root) const;
    bool leads_to_protected_entry(const Path& relative) const;
    std::uint64_t get_depth_limit() const { return depth_limit; }
    const std::string& get_primary_root() const { return primary_root; }
    const std::string& get_mirror_root() const { return mirror_root; }

private:
    bool validate_locations() const;

    std::string primary_root;
    std::string mirror_root;
    std::vector<std::string> protected_entries;
    std::uint64_t depth_limit = 0;
};

// Adds `relative` joined with `name` to `collected` unless it is there.
void collect_subdirectory(std::vector<Path>& collected, const Path& relative, const std::string& name);

} // namespace ara::ucm::fs
