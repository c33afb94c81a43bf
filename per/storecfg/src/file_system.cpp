/*
 * Thin wrappers over POSIX file calls, plus path text helpers and a SHA-1 digest. The query
 * functions turn a failure into a plain answer such as false or an empty string, while those that
 * change or sync something throw std::system_error. Several build on file_exists, which decides
 * whether there is anything to do.
 */
#include "configuration_helper/file_system.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <botan/hash.h>
#include <botan/hex.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ara/log/logger.h"
#include "configuration_helper/executable_path.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

// stat follows symbolic links, so a link whose target is missing counts as not existing. Any other
// stat failure also gives false.
bool file_exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// A file that cannot be examined counts as empty, so true does not prove that it exists.
bool file_is_empty(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return true;
    }
    return status.st_size == 0;
}

bool is_writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool is_readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string add_slash(const std::string& path)
{
    // An empty path stays empty; adding a slash would turn it into the root directory.
    if (path.empty() || path.back() == '/') {
        return path;
    }
    return path + "/";
}

// For "/a/b//c/" the last name character is at 6, the separator before it at 5 and the last
// directory character at 3, so the first 5 characters, "/a/b/", are returned. Repeated and
// trailing slashes drop out this way, and a bare name or only slashes give an empty string.
std::string get_containing_directory(const std::string& path)
{
    const auto last_name_char = path.find_last_not_of('/');
    if (last_name_char == std::string::npos) {
        return {};
    }
    const auto separator = path.rfind('/', last_name_char);
    if (separator == std::string::npos) {
        return {};
    }
    const auto last_dir_char = path.find_last_not_of('/', separator);
    if (last_dir_char == std::string::npos) {
        return "/";
    }
    return path.substr(0, last_dir_char + 2);
}

std::string get_working_directory()
{
    char buffer[4096];
    // Fails if the path does not fit the buffer, and the result is then empty.
    if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
        return {};
    }
    return buffer;
}

std::string read_link(const std::string& path)
{
    constexpr std::size_t max_target = 1000;
    char buffer[max_target];
    const ssize_t length = ::readlink(path.c_str(), buffer, max_target);
    if (length < 0) {
        throw std::system_error(errno, std::generic_category(), "readlink(\"" + path + "\") failed");
    }
    // readlink writes no terminating null, so the length must be passed. Targets longer than 1000
    // bytes are cut without an error.
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string get_executable_path() { return read_link("/proc/self/exe"); }

std::string get_executable_directory() { return get_containing_directory(get_executable_path()); }

void make_dir(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::system_category(), "mkdir('" + path + "')");
    }
}

void make_dirs(const std::string& path, mode_t mode)
{
    // Starts at 1 to skip a leading slash, whose prefix would be empty. For "x/y/" the loop
    // creates "x" and "x/y", and the final check finds nothing left to do.
    for (auto separator = path.find('/', 1); separator != std::string::npos;
         separator = path.find('/', separator + 1)) {
        const auto prefix = path.substr(0, separator);
        if (!file_exists(prefix)) {
            make_dir(prefix, mode);
        }
    }
    if (!file_exists(path)) {
        make_dir(path, mode);
    }
}

void rename(const std::string& from, const std::string& to)
{
    // A missing source is no error, so callers need not check for a first run.
    if (!file_exists(from)) {
        return;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        get_logger().LogError() << "Statistics file renaming failed! " << std::strerror(error);
        throw std::system_error(error, std::system_category(), "rename()");
    }
}

void fdatasync(const std::string& path)
{
    if (!file_exists(path)) {
        return;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    int result = descriptor < 0 ? -1 : ::fdatasync(descriptor);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    if (result != 0) {
        get_logger().LogError() << "fdatasync(" << path << ") failed! " << std::strerror(error);
        throw std::system_error(error, std::system_category(), "fdatasync()");
    }
}

std::string get_sha1(const std::string& data)
{
    const auto hash = Botan::HashFunction::create_or_throw("SHA-1");
    hash->update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    const Botan::secure_vector<std::uint8_t> digest = hash->final();
    // The last argument selects lower-case digits.
    return Botan::hex_encode(digest.data(), digest.size(), false);
}

std::string get_file_content(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads like an empty one.
    if (!file.is_open()) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const std::string& initial_data_hash_key()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::string& key = *new const std::string{"initial_data_hash"};
    return key;
}

} // namespace configuration_helper
