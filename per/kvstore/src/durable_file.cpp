#include "durable_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "configuration_helper/durable_write.h"

namespace ara::per::detail {

namespace {

std::string resolve(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

// How a file with `original`'s status is replaced: with its permission
// bits, its owner and its group. A new file of the writer's own user and
// group would lock out the owner of a store that a group shares (0660): a
// process that may not keep them does not replace the file at all.
configuration_helper::Durable_write_options keeping(const struct stat& original)
{
    configuration_helper::Durable_write_options options;
    options.mode = original.st_mode & 07777;
    options.owner = std::make_pair(original.st_uid, original.st_gid);
    return options;
}

} // namespace

// The write below replaces the link's target, so the check looks there,
// with the options the write takes from the file.
std::string replacement_problem(const std::string& path)
{
    const std::string target = resolve(path);
    struct stat original {};
    if (::stat(target.c_str(), &original) != 0) {
        return configuration_helper::replacement_problem(target);
    }
    return configuration_helper::replacement_problem(target, keeping(original));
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
    // Durable_write_error is a std::system_error naming the failed call, which
    // is all that callers of this function look at.
    configuration_helper::write_file_durably(target, content, keeping(original));
}

} // namespace ara::per::detail
