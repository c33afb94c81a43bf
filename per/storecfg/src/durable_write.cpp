#include "configuration_helper/durable_write.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace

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
        if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) {
            fail(Durable_write_step::create, "fchmod(" + temporary + ")", temporary);
        }
        // Keeping the owner is best effort: only a privileged process may
        // give the file away, and an unprivileged writer owns it anyway.
        if (options.owner && (options.owner->first != ::geteuid() || options.owner->second != ::getegid())) {
            (void)::fchown(fd.get(), options.owner->first, options.owner->second);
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
