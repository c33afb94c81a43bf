/*
 * Replaces a file's content through a synced temporary file and a rename. The steps that write
 * content work on the temporary file, so the target changes only at the rename, which is atomic
 * within one file system.
 */
#include "database/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "fs/file.h"
#include "fs/os_error.h"
#include "fs/path.h"

namespace ara::ucm::database {

namespace {

// Owns one descriptor. A negative value means there is nothing to close, as after a failed open()
// or an explicit close(). Copying is forbidden because two owners would close the same number
// twice.
class Descriptor_guard {
public:
    explicit Descriptor_guard(int value) : descriptor(value) {}
    ~Descriptor_guard()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    Descriptor_guard(const Descriptor_guard&) = delete;
    Descriptor_guard& operator=(const Descriptor_guard&) = delete;

    int get() const { return descriptor; }
    // close() reports late write errors of some file systems: checked.
    bool close()
    {
        const int result = ::close(descriptor);
        // Cleared even when close fails, so the destructor cannot close a number that has since
        // been given to another file.
        descriptor = -1;
        return result == 0;
    }

private:
    int descriptor;
};

void write_all(int descriptor, const std::string& content)
{
    std::size_t written = 0;
    while (written < content.size()) {
        // A write may take only a part: of 10 bytes with 4 taken, the next round starts at offset
        // 4 with 6 left.
        const auto result = ::write(descriptor, content.data() + written, content.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            throw std::runtime_error(append_os_error("write"));
        }
        written += static_cast<std::size_t>(result);
    }
}

void write_temporary(const std::string& temporary, const std::string& target, const std::string& content)
{
    // O_TRUNC empties a leftover from an interrupted run; O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    Descriptor_guard file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0) {
        throw std::runtime_error(append_os_error("open " + temporary));
    }
    write_all(file.get(), content);
    // Comes before the sync and the rename, so the file has its final owner and mode when it takes
    // the target's name.
    fs::take_over_owner_and_mode(file.get(), target);
    // Without this sync, a power cut after the rename could leave the target's name on data that
    // never reached storage.
    if (::fsync(file.get()) != 0) {
        throw std::runtime_error(append_os_error("fsync " + temporary));
    }
    if (!file.close()) {
        throw std::runtime_error(append_os_error("close " + temporary));
    }
}

} // namespace

void replace_file_durably(const std::string& target, const std::string& content)
{
    const std::string temporary = target + ".tmp";
    try {
        write_temporary(temporary, target, content);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            throw std::runtime_error(append_os_error("rename " + temporary));
        }
    } catch (const std::runtime_error&) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself must survive a power cut too; the content is safe
    // already, so a folder that cannot be synced is not a failed write.
    const Descriptor_guard folder(::open(fs::Path(target).get_parent().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) {
        ::fsync(folder.get());
    }
}

} // namespace ara::ucm::database
