#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace configuration_helper {

// The calls of a durable write, in the order they are made.
enum class Durable_write_step {
    create, // the temporary file: open, mkostemp, fchown, fchmod
    write, // the bytes into the temporary
    sync_file, // fsync of the temporary
    name, // linkat: an unnamed temporary gets a name beside the target
    close, // close of the temporary
    keep_previous, // rename of the present file to its keeping name
    rename, // rename of the temporary over the target
    sync_directory, // open and fsync of the target's directory
};

// Failure of one step. what() names the failed call and its paths, e.g.
// "fsync(/data/kvs.json.tmp.12.0): Input/output error"; code() holds the
// call's errno.
class Durable_write_error : public std::system_error {
public:
    Durable_write_error(Durable_write_step step, int error, const std::string& call, std::string path)
        : std::system_error(error, std::system_category(), call), m_step(step), m_path(std::move(path))
    {}

    Durable_write_step step() const noexcept { return m_step; }
    // The file or directory the failed call acted on.
    const std::string& path() const noexcept { return m_path; }

private:
    Durable_write_step m_step;
    std::string m_path;
};

struct Durable_write_options {
    // Name of the temporary file. Empty: an unnamed file in the target's
    // directory (O_TMPFILE), which a crash simply discards, or a unique name
    // beside the target where the file system has no unnamed files.
    std::string temporary;
    // Permission bits of the new file. Unset: 0600 for an unnamed or unique
    // temporary, and what open(O_CREAT | O_TRUNC, 0666) gives a fixed one.
    std::optional<mode_t> mode;
    // Owner and group of the new file. A process may give its new file only
    // its own user and one of its own groups unless it holds CAP_CHOWN; where
    // it may not give these, the write fails at its first step and the
    // target stays as it was (replacement_problem tells so beforehand), so
    // that a file shared with a group never ends up its writer's.
    std::optional<std::pair<uid_t, gid_t>> owner;
    // When not empty, a present target is renamed to this path (and the
    // directory synced) before the new file takes its place.
    std::string keep_previous_as;
    // Runs on the complete temporary before it is synced, with a path that
    // opens it.
    std::function<void(const std::string& temporary)> before_sync;
};

// Replaces `path` with `bytes` so that a crash at any moment leaves either the
// old or the new content: the bytes go to a temporary file in the same
// directory, which is synced and renamed over the target, and then the
// directory is synced. Raises Durable_write_error naming the failed step; a
// temporary named here is removed again then, a fixed one is left as it is.
void write_file_durably(const std::string& path, std::string_view bytes, const Durable_write_options& options = {});

// Why write_file_durably(path, ..., options) would fail for this process
// although the file itself may be writable, so that a caller can refuse at
// its start what would otherwise fail only at its last write: a folder where
// the write makes or renames a name takes no new file, or a name it removes
// lies in a sticky folder (as /tmp), where only the owner of that name, the
// folder's owner or a process with CAP_FOWNER may remove it. The names it
// removes: `path` (a symbolic link there is replaced itself), a fixed
// temporary left from before, and the kept previous version when `path`
// exists. With `owner` set, also an owner or group that the process may not
// give its new file. Empty when none stands in the way; the text names the
// folder, the name and its owner ("its folder /tmp is sticky and the file
// belongs to user 0, ...", "the file belongs to user 1001, ...").
std::string replacement_problem(const std::string& path, const Durable_write_options& options = {});

} // namespace configuration_helper
