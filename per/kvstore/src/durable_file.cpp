#include "durable_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "configuration_helper/durable_write.h"

namespace ara::per::detail {

namespace {

// Whether the process holds CAP_FOWNER in its effective set.
bool may_act_for_any_owner()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

std::string resolve(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

} // namespace

std::string replacement_problem(const std::string& path)
{
    const std::string target = resolve(path);
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // The temporary file is made in the folder and renamed there.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "its folder " + folder + " takes no new file (" + std::strerror(errno) +
            "), and a write replaces the file through a temporary file beside it";
    }
    // The rename over the file removes the file's name, which a sticky
    // folder (/tmp) grants only to the file's owner, the folder's owner and
    // a process that may act for any owner.
    struct stat folder_status {};
    struct stat file_status {};
    if (::stat(folder.c_str(), &folder_status) == 0 && (folder_status.st_mode & S_ISVTX) != 0 &&
        ::stat(target.c_str(), &file_status) == 0) {
        const uid_t self = ::geteuid();
        if (file_status.st_uid != self && folder_status.st_uid != self && !may_act_for_any_owner()) {
            return "its folder " + folder + " is sticky and the file belongs to user " +
                std::to_string(file_status.st_uid) +
                ", and a write replaces the file through a temporary file beside it, which there only the "
                "file's owner, the folder's owner or a process with CAP_FOWNER may do";
        }
    }
    return {};
}

void replace_file_content(const std::string& path, std::string_view content)
{
    const std::string target = resolve(path);
    struct stat original {};
    if (::stat(target.c_str(), &original) != 0) {
        throw std::system_error(errno, std::system_category(), "stat(" + target + ")");
    }
    if (!S_ISREG(original.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "not a regular file: " + target);
    }
    configuration_helper::Durable_write_options options;
    options.mode = original.st_mode & 07777;
    options.owner = std::make_pair(original.st_uid, original.st_gid);
    // Durable_write_error is a std::system_error naming the failed call, which
    // is all that callers of this function look at.
    configuration_helper::write_file_durably(target, content, options);
}

} // namespace ara::per::detail
