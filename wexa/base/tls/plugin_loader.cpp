// Loading the TLS channel manager plug-in. What a loaded library does runs
// with all of this process's rights, so only a file that nobody but root and
// this process's user can have placed or changed is loaded.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "nx/tls_manager/tls_manager.h"
#include "wexa/tls/channel_factory.h"

namespace wexa::tls {
namespace {

// Empty when the file may be loaded, else why not.
std::string plugin_file_refusal(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return "the path is not absolute";
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        return "owned by uid " + std::to_string(status.st_uid) + ", neither root nor this process's user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return {};
}

} // namespace
} // namespace wexa::tls

namespace nx::tls_manager {

Component* create_component(const char* manifest, const char* library)
{
    ara::log::Logger& logger = ara::log::CreateLogger("WEXA", "NX WEXA");
    const std::string path = library != nullptr ? library : "";
    const std::string refusal = wexa::tls::plugin_file_refusal(path);
    if (!refusal.empty()) {
        logger.LogError() << "create_component: TLS manager library '" + path + "' refused: " + refusal;
        return nullptr;
    }
    ::dlerror();
    // Never closed: channels and components of the plug-in may outlive any
    // one factory, and a second load of the path reuses this one.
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
