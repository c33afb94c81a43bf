/*
 * Reads the PIN from a file after checking the file's type, owner and mode. The checks run on the
 * opened descriptor, so they hold for the very file that is read, even if the path is changed
 * meanwhile. A failure at any step throws.
 */
#include "user_pin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include <botan/mem_ops.h>

#include "exceptions.h"

namespace nx::tls_manager_botan {
namespace {

// Closes the descriptor on each way out of read_user_pin, the throws included.
struct File_descriptor {
    int fd;
    ~File_descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

Botan::secure_vector<std::uint8_t> read_user_pin(const std::string& path)
{
    if (path.empty()) {
        throw Tls_manager_exception("No user PIN file configured");
    }
    File_descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        throw Tls_manager_exception("Cannot read the user PIN file " + path);
    }
    struct stat status {};
    // The mask 077 covers all group and other bits: 0400 and 0600 pass, 0640 does not.
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 077) != 0) {
        throw Tls_manager_exception("The user PIN file " + path +
                                    " must be a regular file owned by root and readable by its owner only");
    }
    // Larger than the 9 bytes accepted at most, so a longer file shows up as a length above 9. A
    // failed read gives -1, leaves pin empty and is refused below.
    char buffer[16];
    const ssize_t length = ::read(file.fd, buffer, sizeof buffer);
    Botan::secure_vector<std::uint8_t> pin;
    pin.reserve(sizeof buffer); // no copy of the digits is left behind by a growth
    for (ssize_t i = 0; i < length && buffer[i] != '\n'; ++i) {
        pin.push_back(static_cast<std::uint8_t>(buffer[i]));
    }
    const bool digits_only = std::all_of(pin.begin(), pin.end(), [](std::uint8_t c) { return std::isdigit(c); });
    const bool line_ends = length == 8 || (length == 9 && buffer[8] == '\n');
    // Wiped before the check that may throw, so the digits do not stay on the stack in either
    // case.
    Botan::secure_scrub_memory(buffer, sizeof buffer);
    if (pin.size() != 8 || !digits_only || !line_ends) {
        throw Tls_manager_exception("The user PIN file " + path + " must hold 8 decimal digits");
    }
    pin.push_back(0);
    return pin;
}

} // namespace nx::tls_manager_botan
