#pragma once

#include <string>

#include <sys/types.h>

// File-system helpers shared by the persistency client libraries, the daemon
// and its backend. Query helpers turn failures into their false/true/empty
// result; the helpers whose callers must react raise std::system_error.
namespace configuration_helper {

// stat() succeeds (files, directories, sockets alike).
bool file_exists(const std::string& path);
// Size 0; also true when stat() fails.
bool file_is_empty(const std::string& path);
bool is_writable(const std::string& path);
bool is_readable(const std::string& path);

// "/" appended to a non-empty path that does not end in one.
std::string add_slash(const std::string& path);
// Directory part including one trailing "/": /a/b/c -> /a/b/, /abc -> /,
// abc -> "", a/b -> a/.
std::string get_containing_directory(const std::string& path);
// Empty when getcwd fails.
std::string get_working_directory();
// Directory of the running program; std::system_error when the link cannot
// be read.
std::string get_executable_directory();
// Target of a symbolic link, cut to 1000 bytes.
std::string read_link(const std::string& path);

void make_dir(const std::string& path, mode_t mode);
// Creates every missing directory along the path.
void make_dirs(const std::string& path, mode_t mode);

// Renames when `from` exists; nothing happens otherwise.
void rename(const std::string& from, const std::string& to);
// Syncs the data of an existing file; nothing happens for a missing one.
void fdatasync(const std::string& path);

// Sets the file system's data-journaling inode flag on the file; failures
// are logged only.
void set_journaling_mode_to_file(const std::string& path);
void print_journaling_mode_operation_failure_error(const std::string& path);

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string get_sha1(const std::string& data);
// Whole content; empty when the file cannot be opened.
std::string get_file_content(const std::string& path);

// Metadata key of the initial-data digest in the daemon's databases.
const std::string& initial_data_hash_key();

} // namespace configuration_helper
