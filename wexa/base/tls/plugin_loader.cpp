// Loading the TLS channel manager plug-in. What a loaded library does runs
// with all of this process's rights, so only a file that nobody but root and
// this process's user can have placed or changed is loaded.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The plug-in file checked through one open descriptor `fd` (its type,
// owner and mode), and every directory above it as the file. Empty when it
// may be loaded, else why not (and `fd` is closed).
std::string plugin_file_refusal(const std::string& path, int& fd)
{
    fd = -1;
    if (path.empty() || path.front() != '/') {
        return "the path is not absolute";
    }
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    // Every directory on the way to it, as the file itself.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return refuse(std::strerror(errno));
    }
    std::string directory = resolved;
    std::free(resolved);
    while (directory.size() > 1) {
        directory.erase(std::max<std::size_t>(directory.rfind('/'), 1));
        struct stat above {};
        if (::stat(directory.c_str(), &above) != 0) {
            return refuse(directory + ": " + std::strerror(errno));
        }
        if (auto why = owner_refusal(above, true); !why.empty()) {
            return refuse("directory " + directory + " " + why);
        }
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
    const std::string refusal = wexa::tls::plugin_file_refusal(path, fd);
    if (!refusal.empty()) {
        logger.LogError() << "create_component: TLS manager library '" + path + "' refused: " + refusal;
        return nullptr;
    }
    ::dlerror();
    // Never closed: channels and components of the plug-in may outlive any
    // one factory, and a second load of the path reuses this one.
    // By its path: a load through /proc/self/fd would make a second copy of
    // a library this process already holds. With the file and every
    // directory above it closed to others, nobody else can swap the file
    // between the check and the load.
    ::close(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW);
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
