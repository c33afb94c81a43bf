#include "oz/dm/foundation/loadable_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace oz::dm::foundation {

namespace {

std::string take_dlerror()
{
    const char* text = dlerror();
    std::string message = text != nullptr ? text : "unknown loader error";
    dlerror();
    return message;
}

bool writable_by_everyone(const std::filesystem::path& path, bool sticky_protects)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    if ((status.st_mode & S_IWOTH) == 0) {
        return false;
    }
    // In a sticky folder such as /tmp only the owner may replace an entry.
    return !(sticky_protects && (status.st_mode & S_ISVTX) != 0);
}

// A bare name is looked up by the loader in the system's library folders;
// a path names the very file, which must not be open to everyone.
void refuse_if_open_to_everyone(const std::string& path)
{
    if (path.find('/') == std::string::npos) {
        return;
    }
    std::error_code error;
    const auto file = std::filesystem::canonical(path, error);
    if (error) {
        return; // the loader reports the missing file in its own words
    }
    if (writable_by_everyone(file, false)) {
        throw std::invalid_argument(path + ": not loaded, the file is writable by everyone");
    }
    if (writable_by_everyone(file.parent_path(), true)) {
        throw std::invalid_argument(path + ": not loaded, its folder is writable by everyone");
    }
}

} // namespace

Loadable_library::Loadable_library(std::string path) : library_path(std::move(path))
{
    refuse_if_open_to_everyone(library_path);
    handle = dlopen(library_path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        throw std::invalid_argument(take_dlerror());
    }
}

Loadable_library::~Loadable_library()
{
    if (handle != nullptr) {
        dlclose(handle);
    }
}

void* Loadable_library::symbol(const char* name) const
{
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        throw std::invalid_argument(take_dlerror());
    }
    return address;
}

} // namespace oz::dm::foundation
