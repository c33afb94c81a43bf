#pragma once

// One file-system entry named by its path text. Existence and type queries
// never follow a final symbolic link; each call looks at the disk anew.

#include <sys/stat.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "fs/path.h"
#include "fs/syscalls.h"

namespace ara::ucm::fs {

struct File_status {
    struct ::stat status {};
    int result = -1;
    std::string error_text;
};

class File {
public:
    explicit File(std::string path);
    explicit File(const Path& path);
    File(const std::string& directory, const std::string& name);

    const std::string& get_path() const { return path; }
    File_status get_status(bool no_follow) const;
    bool exists() const;
    bool is_regular_file() const;
    bool is_directory() const;
    bool is_symlink() const;
    std::int64_t size() const;
    // Both exist and are one file: the same device and inode (lstat).
    bool is_same_file(const std::string& other) const;
    bool is_on_same_device(const std::string& other) const;
    std::string read_symlink() const;

    bool read_into(std::ostream& out) const;
    bool write_from(std::istream& in) const;
    bool copy_to(const std::string& target) const;
    bool move_to(const std::string& target);
    bool create_link(const std::string& link, bool symbolic) const;
    bool create_directory() const;
    bool create_directories() const;
    void remove() const;
    void remove_if_exists() const;
    void remove_all() const;

    // Replaces the process-wide system-call object (null is ignored).
    static void set_syscalls(std::unique_ptr<os::Syscalls> calls);

private:
    unsigned type_bits() const;

    std::string path;
};

// Creates the directory (or, for a file path, its parent) with its missing
// ancestors unless something exists there already.
bool ensure_directory(const std::string& path, bool path_names_file);

// Gives `descriptor`, a new file about to replace the regular file `target`
// by a rename, the owner, group and permission bits of `target`, so that
// the replacement changes neither whose file it is nor who may read it. As
// far as this process may: one that may not give a file away keeps its own
// user and sets the group only if it is a member. Without `target` the new
// file stays as it was made.
void take_over_owner_and_mode(int descriptor, const std::string& target);

} // namespace ara::ucm::fs
