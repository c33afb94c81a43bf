#include "configuration_helper/durable_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace configuration_helper {

namespace {

[[noreturn]] void fail(Durable_write_step step, const std::string& call, const std::string& path)
{
    throw Durable_write_error(step, errno, call, path);
}

// Owns a descriptor; close errors matter for the temporary file and are
// checked there explicitly.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return m_fd; }
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string directory_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void write_all(int fd, std::string_view bytes, const std::string& name)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(Durable_write_step::write, "write(" + name + ")", name);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_directory(const std::string& directory)
{
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        fail(Durable_write_step::sync_directory, "open(" + directory + ")", directory);
    }
    if (::fsync(dir.get()) != 0) {
        fail(Durable_write_step::sync_directory, "fsync(" + directory + ")", directory);
    }
}

// An unnamed file in the directory, or -1 where the file system has none.
int open_unnamed(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(Durable_write_step::create, "open(" + directory + ", O_TMPFILE)", directory);
    }
    return fd;
}

// Gives the unnamed file a fresh name beside the target.
void link_unnamed(int fd, const std::string& target, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0;; ++attempt) {
        name = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            fail(Durable_write_step::name, "linkat(" + name + ")", name);
        }
    }
}

// Whether the process holds `capability` in its effective set.
bool holds_capability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

bool may_act_for_any_owner() { return holds_capability(CAP_FOWNER); }

bool is_own_group(gid_t group)
{
    if (group == ::getegid()) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    return listed > 0 && std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
}

// Why the new file that a write makes in `folder` cannot be given `owner`
// and `group`: it is made as this process's user and its group (or the
// folder's, where the folder has the set-group-ID bit), and without
// CAP_CHOWN a process may give a file only its own user and its own groups.
std::string owner_problem(const std::string& folder, uid_t owner, gid_t group)
{
    if (holds_capability(CAP_CHOWN)) {
        return {};
    }
    const uid_t self = ::geteuid();
    if (owner != self) {
        return "the file belongs to user " + std::to_string(owner) +
            ", and a write replaces it by a new file of this process's user " + std::to_string(self) +
            ", which only a process with CAP_CHOWN may give to another user";
    }
    struct stat folder_status {};
    const bool folder_gives_it = ::stat(folder.c_str(), &folder_status) == 0 &&
        (folder_status.st_mode & S_ISGID) != 0 && folder_status.st_gid == group;
    if (folder_gives_it || is_own_group(group)) {
        return {};
    }
    return "the file belongs to group " + std::to_string(group) +
        ", and a write replaces it by a new file, which this process may give only a group of its own";
}

// Why no name can be made or renamed in `folder`; `whose` says whose
// folder it is ("its folder", "the folder ... of its temporary file").
std::string folder_problem(const std::string& folder, const std::string& whose)
{
    if (::access(folder.c_str(), W_OK | X_OK) == 0) {
        return {};
    }
    return whose + " takes no new file (" + std::strerror(errno) +
        "), and a write replaces the file through a temporary file beside it";
}

// The owner of `name` when a sticky folder keeps this process from removing
// it: neither the name nor its folder is the process's own, and the process
// may not act for any owner.
std::optional<uid_t> foreign_owner_in_sticky_folder(const std::string& name)
{
    struct stat folder_status {};
    struct stat name_status {};
    if (::stat(directory_of(name).c_str(), &folder_status) != 0 || (folder_status.st_mode & S_ISVTX) == 0 ||
        ::lstat(name.c_str(), &name_status) != 0) {
        return std::nullopt;
    }
    const uid_t self = ::geteuid();
    if (name_status.st_uid == self || folder_status.st_uid == self || may_act_for_any_owner()) {
        return std::nullopt;
    }
    return name_status.st_uid;
}

const char* const only_owners =
    ", which there only that file's owner, the folder's owner or a process with CAP_FOWNER may do";

} // namespace

// Each name in the order the write meets it: the temporary is made (and a
// fixed one, left from before, opened and later renamed), the present file
// renamed to its keeping name, the temporary renamed over the file.
std::string replacement_problem(const std::string& path, const Durable_write_options& options)
{
    const std::string folder = directory_of(path);
    if (auto problem = folder_problem(folder, "its folder " + folder); !problem.empty()) {
        return problem;
    }
    const std::string& temporary = options.temporary;
    if (!temporary.empty()) {
        const std::string temporary_folder = directory_of(temporary);
        if (temporary_folder != folder) {
            if (auto problem =
                    folder_problem(temporary_folder, "the folder " + temporary_folder + " of its temporary file");
                !problem.empty()) {
                return problem;
            }
        }
        if (const auto owner = foreign_owner_in_sticky_folder(temporary)) {
            return "its folder " + temporary_folder + " is sticky and the temporary file " + temporary +
                ", left there, belongs to user " + std::to_string(*owner) +
                ", and a write fills that file and renames it over the file" + only_owners;
        }
    }
    struct stat present {};
    const bool exists = ::lstat(path.c_str(), &present) == 0;
    const std::string& kept = options.keep_previous_as;
    if (exists && !kept.empty()) {
        const std::string kept_folder = directory_of(kept);
        if (kept_folder != folder) {
            if (auto problem = folder_problem(kept_folder, "the folder " + kept_folder + " of its previous version");
                !problem.empty()) {
                return problem;
            }
        }
        if (const auto owner = foreign_owner_in_sticky_folder(kept)) {
            return "its folder " + kept_folder + " is sticky and its previous version " + kept + " belongs to user " +
                std::to_string(*owner) + ", and a write renames the file over it to keep that version" + only_owners;
        }
    }
    if (const auto owner = exists ? foreign_owner_in_sticky_folder(path) : std::nullopt) {
        return "its folder " + folder + " is sticky and the file belongs to user " + std::to_string(*owner) +
            ", and a write replaces the file through a temporary file beside it, which there only the file's owner, "
            "the folder's owner or a process with CAP_FOWNER may do";
    }
    if (options.owner) {
        return owner_problem(folder, options.owner->first, options.owner->second);
    }
    return {};
}

// Without a fixed name, the new content is first written to an unnamed file
// in the target's directory, which a crash simply discards; only the
// complete, synced file gets a name, and that name is renamed over the target
// right away. File systems without unnamed files get a unique name instead.
void write_file_durably(const std::string& path, std::string_view bytes, const Durable_write_options& options)
{
    const std::string directory = directory_of(path);
    const bool fixed = !options.temporary.empty();
    std::string temporary = fixed ? options.temporary : path + ".tmp.XXXXXX";
    int raw = -1;
    if (fixed) {
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (raw < 0) {
            fail(Durable_write_step::create, "open(" + temporary + ")", temporary);
        }
    } else {
        raw = open_unnamed(directory);
    }
    const bool unnamed = !fixed && raw >= 0;
    if (!fixed && !unnamed) {
        raw = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (raw < 0) {
            fail(Durable_write_step::create, "mkostemp(" + temporary + ")", temporary);
        }
    }
    Descriptor fd(raw);
    // Only a name this function made up is removed after a failure; a fixed
    // name belongs to the caller.
    bool named_here = !fixed && !unnamed;
    try {
        // The owner and group go first: a change of owner drops the
        // set-user-ID and set-group-ID bits that the mode may then set. A
        // file that cannot have them is not renamed over the target, which
        // would otherwise become this process's and might lock its owner or
        // group out of it.
        if (options.owner) {
            const auto [user, group] = *options.owner;
            struct stat made {};
            if (::fstat(fd.get(), &made) != 0) {
                fail(Durable_write_step::create, "fstat(" + temporary + ")", temporary);
            }
            if ((made.st_uid != user || made.st_gid != group) && ::fchown(fd.get(), user, group) != 0) {
                fail(Durable_write_step::create,
                     "fchown(" + temporary + ", " + std::to_string(user) + ", " + std::to_string(group) + ")",
                     temporary);
            }
        }
        if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) {
            fail(Durable_write_step::create, "fchmod(" + temporary + ")", temporary);
        }
        write_all(fd.get(), bytes, temporary);
        if (options.before_sync) {
            options.before_sync(unnamed ? "/proc/self/fd/" + std::to_string(fd.get()) : temporary);
        }
        if (::fsync(fd.get()) != 0) {
            fail(Durable_write_step::sync_file, "fsync(" + temporary + ")", temporary);
        }
        if (unnamed) {
            link_unnamed(fd.get(), path, temporary);
            named_here = true;
        }
        if (::close(fd.release()) != 0) {
            fail(Durable_write_step::close, "close(" + temporary + ")", temporary);
        }
        if (!options.keep_previous_as.empty()) {
            struct stat present {};
            if (::stat(path.c_str(), &present) == 0) {
                if (::rename(path.c_str(), options.keep_previous_as.c_str()) != 0) {
                    fail(Durable_write_step::keep_previous, "rename(" + path + ", " + options.keep_previous_as + ")",
                         path);
                }
                sync_directory(directory_of(options.keep_previous_as));
            }
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail(Durable_write_step::rename, "rename(" + temporary + ", " + path + ")", temporary);
        }
    } catch (...) {
        if (named_here) {
            ::unlink(temporary.c_str());
        }
        throw;
    }
    sync_directory(directory);
}

} // namespace configuration_helper
