#include "durable_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ara::per::detail {

namespace {

[[noreturn]] void raise_errno(const std::string& what)
{
    throw std::system_error(errno, std::system_category(), what);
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

std::string resolve(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

std::string directory_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void write_all(int fd, std::string_view content, const std::string& name)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            raise_errno("write(" + name + ")");
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

void sync_directory(const std::string& directory)
{
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        raise_errno("open(" + directory + ")");
    }
    if (::fsync(dir.get()) != 0) {
        raise_errno("fsync(" + directory + ")");
    }
}

}  // namespace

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
            raise_errno("linkat(" + name + ")");
        }
    }
}

// The new content is first written to an unnamed file in the target's
// directory (O_TMPFILE), which a crash simply discards; only the complete,
// synced file gets a name, and that name is renamed over the target right
// away. File systems without unnamed files get a named temporary instead.
int open_unnamed(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        raise_errno("open(" + directory + ", O_TMPFILE)");
    }
    return fd;
}

void replace_file_content(const std::string& path, std::string_view content)
{
    const std::string target = resolve(path);
    const std::string directory = directory_of(target);
    struct stat original {};
    if (::stat(target.c_str(), &original) != 0) {
        raise_errno("stat(" + target + ")");
    }
    if (!S_ISREG(original.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "not a regular file: " + target);
    }

    std::string temporary = target + ".tmp.XXXXXX";
    int raw = open_unnamed(directory);
    const bool unnamed = raw >= 0;
    if (!unnamed) {
        raw = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (raw < 0) {
            raise_errno("mkostemp(" + temporary + ")");
        }
    }
    Descriptor fd(raw);
    bool linked = !unnamed;
    try {
        if (::fchmod(fd.get(), original.st_mode & 07777) != 0) {
            raise_errno("fchmod(" + temporary + ")");
        }
        // Keeping the owner is best effort: only a privileged process may
        // give the file away, and an unprivileged writer owns it anyway.
        if (original.st_uid != ::geteuid() || original.st_gid != ::getegid()) {
            (void)::fchown(fd.get(), original.st_uid, original.st_gid);
        }
        write_all(fd.get(), content, temporary);
        if (::fsync(fd.get()) != 0) {
            raise_errno("fsync(" + temporary + ")");
        }
        if (unnamed) {
            link_unnamed(fd.get(), target, temporary);
            linked = true;
        }
        if (::close(fd.release()) != 0) {
            raise_errno("close(" + temporary + ")");
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            raise_errno("rename(" + temporary + ", " + target + ")");
        }
    } catch (...) {
        if (linked) {
            ::unlink(temporary.c_str());
        }
        throw;
    }
    sync_directory(directory);
}

}  // namespace ara::per::detail
