// Loading the TLS channel manager plug-in. What a loaded library does runs
// with all of this process's rights, so only a file that nobody but root and
// this process's user can have placed or changed is loaded, reached by a
// route (directories and symbolic links) nobody else can change either.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "nx/tls_manager/tls_manager.h"
#include "wexa/tls/channel_factory.h"

namespace wexa::tls {
namespace {

// Empty when nobody but root and this process's user can change what
// `status` describes, else why not. A directory writable by others is
// accepted only with its sticky bit (nobody else may rename what we own).
std::string owner_refusal(const struct stat& status, bool directory)
{
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "owned by uid " + std::to_string(status.st_uid) + ", neither root nor this process's user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(directory && (status.st_mode & S_ISVTX) != 0)) {
        return "writable by group or others";
    }
    return {};
}

// The names of `path` between its slashes, in order.
std::deque<std::string> names_of(const std::string& path)
{
    std::deque<std::string> names;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t slash = std::min(path.find('/', begin), path.size());
        names.emplace_back(path, begin, slash - begin);
        begin = slash + 1;
    }
    return names;
}

// Follows the absolute `path` name by name, as the kernel would, and checks
// every directory a name is looked up in and every symbolic link met on the
// way: another user's link, or one in a directory another user may change,
// could send the load elsewhere after any check. Empty when nobody else can
// change where the path leads; `resolved` is then that place, with no link
// left in it, and what is loaded.
std::string route_refusal(const std::string& path, std::string& resolved)
{
    // As many links as the kernel follows in one lookup.
    constexpr int kMaxLinks = 40;
    std::deque<std::string> names = names_of(path);
    std::string current;  // empty for the root
    std::string checked;  // the directory checked last
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        const std::string directory = current.empty() ? "/" : current;
        if (directory != checked) {
            struct stat above {};
            if (::stat(directory.c_str(), &above) != 0) {
                return directory + ": " + std::strerror(errno);
            }
            if (!S_ISDIR(above.st_mode)) {
                return directory + ": not a directory";
            }
            if (auto why = owner_refusal(above, true); !why.empty()) {
                return "directory " + directory + " " + why;
            }
            checked = directory;
        }
        if (name == "..") {
            // `current` holds no link, so its parent is the lexical one.
            current.erase(current.empty() ? 0 : current.rfind('/'));
            continue;
        }
        const std::string next = current + "/" + name;
        struct stat entry {};
        if (::lstat(next.c_str(), &entry) != 0) {
            return next + ": " + std::strerror(errno);
        }
        if (!S_ISLNK(entry.st_mode)) {
            current = next;
            continue;
        }
        if (++links > kMaxLinks) {
            return path + ": too many symbolic links";
        }
        if (entry.st_uid != 0 && entry.st_uid != ::geteuid()) {
            return "symbolic link " + next + " owned by uid " + std::to_string(entry.st_uid) +
                   ", neither root nor this process's user";
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length < 0) {
            return next + ": " + std::strerror(errno);
        }
        if (static_cast<std::size_t>(length) >= target.size()) {
            return next + ": link target too long";
        }
        target.resize(static_cast<std::size_t>(length));
        auto inner = names_of(target);
        names.insert(names.begin(), inner.begin(), inner.end());
        if (!target.empty() && target.front() == '/') {
            current.clear();
        }
    }
    resolved = current.empty() ? "/" : current;
    return {};
}

// The plug-in file: the route to it (route_refusal), then the file itself
// through one open descriptor `fd` (its type, owner and mode). Empty when
// it may be loaded from `resolved`, else why not (and `fd` is closed).
std::string plugin_file_refusal(const std::string& path, std::string& resolved, int& fd)
{
    fd = -1;
    if (path.empty() || path.front() != '/') {
        return "the path is not absolute";
    }
    if (auto why = route_refusal(path, resolved); !why.empty()) {
        return why;
    }
    const int opened = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (opened < 0) {
        return std::strerror(errno);
    }
    const auto refuse = [opened](std::string why) {
        ::close(opened);
        return why;
    };
    struct stat status {};
    if (::fstat(opened, &status) != 0) {
        return refuse(std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return refuse("not a regular file");
    }
    if (auto why = owner_refusal(status, false); !why.empty()) {
        return refuse(why);
    }
    fd = opened;
    return {};
}

} // namespace
} // namespace wexa::tls

namespace nx::tls_manager {

Component* create_component(const char* manifest, const char* library)
{
    ara::log::Logger& logger = ara::log::CreateLogger("WEXA", "NX WEXA");
    const std::string path = library != nullptr ? library : "";
    int fd = -1;
    std::string resolved;
    const std::string refusal = wexa::tls::plugin_file_refusal(path, resolved, fd);
    if (!refusal.empty()) {
        logger.LogError() << "create_component: TLS manager library '" + path + "' refused: " + refusal;
        return nullptr;
    }
    ::dlerror();
    // Never closed: channels and components of the plug-in may outlive any
    // one factory, and a second load of the path reuses this one.
    // By the resolved path that was checked, not the path as given: with
    // the file and every directory above it closed to others, nobody else
    // can swap the file between the check and the load. Not through
    // /proc/self/fd, which would make a second copy of a library this
    // process already holds.
    ::close(fd);
    void* handle = ::dlopen(resolved.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        logger.LogError() << std::string("create_component: cannot load TLS manager library: ") + (error ? error : path.c_str());
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(handle, create_component_symbol);
    const char* error = ::dlerror();
    if (error != nullptr || symbol == nullptr) {
        logger.LogError() << "create_component: TLS manager library '" + path + "' has no " + create_component_symbol;
        return nullptr;
    }
    try {
        return reinterpret_cast<Create_component_function>(symbol)(manifest != nullptr ? manifest : "");
    } catch (const std::exception& e) {
        logger.LogError() << std::string("create_component: TLS manager failed: ") + e.what();
    } catch (...) {
        logger.LogError() << "create_component: TLS manager failed";
    }
    return nullptr;
}

} // namespace nx::tls_manager
