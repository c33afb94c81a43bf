#include "fs/file.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/directory.h"
#include "fs/os_error.h"

namespace ara::ucm::fs {

namespace {

constexpr unsigned type_mask = 0xF000;
constexpr unsigned regular_type = 0x8000;
constexpr unsigned directory_type = 0x4000;
constexpr unsigned symlink_type = 0xA000;

std::unique_ptr<os::Syscalls>& syscalls_slot()
{
    static std::unique_ptr<os::Syscalls> calls;
    return calls;
}

std::once_flag& syscalls_once()
{
    static std::once_flag once;
    return once;
}

void make_default_syscalls()
{
    std::call_once(syscalls_once(), [] { syscalls_slot() = std::make_unique<os::Linux_syscalls>(); });
}

os::Syscalls& syscalls()
{
    return *syscalls_slot();
}

} // namespace

File::File(std::string path_text) : path(std::move(path_text))
{
    make_default_syscalls();
}

File::File(const Path& p) : File(p.to_string()) {}

File::File(const std::string& directory, const std::string& name) : File(Path(directory, name)) {}

void File::set_syscalls(std::unique_ptr<os::Syscalls> calls)
{
    make_default_syscalls();
    if (calls) {
        syscalls_slot() = std::move(calls);
    }
}

File_status File::get_status(bool no_follow) const
{
    File_status status;
    status.result = no_follow ? syscalls().lstat(path, &status.status) : syscalls().stat(path, &status.status);
    status.error_text = append_os_error("Cannot get file statistics for " + path);
    if (status.result != 0) {
        status.status = {};
    }
    return status;
}

unsigned File::type_bits() const
{
    struct ::stat record {};
    if (syscalls().lstat(path, &record) != 0) {
        return 0;
    }
    return record.st_mode & type_mask;
}

bool File::exists() const
{
    struct ::stat record {};
    return syscalls().lstat(path, &record) == 0;
}

bool File::is_regular_file() const
{
    return type_bits() == regular_type;
}

bool File::is_directory() const
{
    return type_bits() == directory_type;
}

bool File::is_symlink() const
{
    return type_bits() == symlink_type;
}

std::int64_t File::size() const
{
    struct ::stat record {};
    if (syscalls().lstat(path, &record) != 0) {
        return 0;
    }
    return record.st_size;
}

bool File::is_same_file(const std::string& other) const
{
    struct ::stat mine {};
    struct ::stat theirs {};
    if (syscalls().lstat(path, &mine) != 0 || syscalls().lstat(other, &theirs) != 0) {
        return false;
    }
    // Inode numbers are unique only within one file system.
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool File::is_on_same_device(const std::string& other) const
{
    struct ::stat mine {};
    struct ::stat theirs {};
    if (syscalls().stat(path, &mine) != 0) {
        mine.st_dev = 0;
    }
    if (syscalls().stat(other, &theirs) != 0) {
        theirs.st_dev = 0;
    }
    return mine.st_dev == theirs.st_dev;
}

std::string File::read_symlink() const
{
    if (!is_symlink()) {
        return {};
    }
    std::array<char, 1024> buffer{};
    const auto length = syscalls().readlink(path, buffer.data(), buffer.size());
    if (length < 1) {
        return {};
    }
    const std::string target(buffer.data(), static_cast<std::size_t>(length));
    if (starts_with_separator(target)) {
        return Path(target).to_string();
    }
    return Path(Path(path).get_parent(), target).to_string();
}

bool File::read_into(std::ostream& out) const
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        out.setstate(std::ios::failbit);
        return false;
    }
    out << in.rdbuf();
    return !out.fail() && !out.bad();
}

bool File::write_from(std::istream& in) const
{
    std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
    out << in.rdbuf();
    return !out.fail() && !out.bad();
}

bool File::copy_to(const std::string& target) const
{
    if (!File(Path(target).get_parent()).exists() || !exists()) {
        return false;
    }
    // Never through a symbolic link in the target's place: the copy would
    // overwrite whatever file it names, outside the folder it is made for.
    const int descriptor = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bool copied = in.is_open();
    // An empty source is copied as an empty target: a zero-byte transfer is
    // a complete copy, not a failure.
    std::vector<char> buffer(64 * 1024);
    while (copied && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        for (std::size_t written = 0; copied && written < count;) {
            const auto result = ::write(descriptor, buffer.data() + written, count - written);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            copied = result > 0;
            written += result > 0 ? static_cast<std::size_t>(result) : 0;
        }
    }
    copied = copied && !in.bad();
    return ::close(descriptor) == 0 && copied;
}

bool File::move_to(const std::string& target)
{
    if (!File(Path(target).get_parent()).exists() || !exists() || !is_regular_file()) {
        return false;
    }
    const bool moved = is_on_same_device(Path(target).get_parent()) ? create_link(target, false) : copy_to(target);
    if (moved) {
        remove();
        path = target;
    }
    return moved;
}

bool File::create_link(const std::string& link, bool symbolic) const
{
    if (!exists()) {
        return false;
    }
    const File existing(link);
    if (existing.exists()) {
        existing.remove();
    }
    const int result = symbolic ? ::symlink(path.c_str(), link.c_str()) : ::link(path.c_str(), link.c_str());
    return result == 0;
}

bool File::create_directory() const
{
    if (is_directory()) {
        return false;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        throw std::runtime_error(append_os_error("File: Cannot create directory " + path));
    }
    return true;
}

bool File::create_directories() const
{
    if (is_directory()) {
        return false;
    }
    Path current(path);
    current.set_absolute();
    std::list<std::string> missing;
    for (std::string text = current.to_string(); !text.empty() && !File(text).exists();) {
        missing.push_front(text);
        const std::string parent = Path(text).get_parent();
        if (parent == text) {
            break;
        }
        text = parent;
    }
    std::vector<std::string> created;
    for (const auto& directory : missing) {
        try {
            File(directory).create_directory();
            created.push_back(directory);
        } catch (const std::runtime_error& error) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                try {
                    File(*it).remove_if_exists();
                } catch (const std::runtime_error&) {
                    // What cannot be undone stays; the first error is the one reported.
                }
            }
            throw std::runtime_error(error.what());
        }
    }
    return true;
}

void File::remove() const
{
    const int result = is_directory() ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (result != 0) {
        throw std::runtime_error(append_os_error("File: Cannot remove " + path));
    }
}

void File::remove_if_exists() const
{
    if (exists()) {
        remove();
    }
}

void File::remove_all() const
{
    if (!is_directory()) {
        return;
    }
    std::vector<std::string> directories{path};
    for (std::size_t index = 0; index < directories.size(); ++index) {
        const Directory directory(directories[index]);
        for (const auto& sub : directory.get_subdirectories()) {
            directories.push_back(Path(directories[index], sub).to_string());
        }
    }
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        const Directory directory(*it);
        for (const auto& entry : directory.get_entries()) {
            File(*it, entry).remove();
        }
        File(*it).remove();
    }
}

bool ensure_directory(const std::string& path, bool path_names_file)
{
    const std::string directory = path_names_file ? Path(path).get_parent() : path;
    if (directory.empty() || File(directory).exists()) {
        return true;
    }
    return File(directory).create_directories();
}

void take_over_owner_and_mode(int descriptor, const std::string& target)
{
    struct ::stat replaced {};
    if (::lstat(target.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) {
        return;
    }
    if (::fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0) {
        (void)::fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    (void)::fchmod(descriptor, replaced.st_mode & 07777);
}

} // namespace ara::ucm::fs
