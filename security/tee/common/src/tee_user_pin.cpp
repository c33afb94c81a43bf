/*
 * Reads the token PIN from a file named by the environment or a default path, after checking the
 * opened file's type, owner and mode, and throws on anything but eight digits.
 */
#include "tee_user_pin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "nx/pkcs11/pkcs11.h"

namespace nx::tee {
namespace {

constexpr const char* default_pin_file = "/etc/nx/tee/user_pin";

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

Botan::secure_vector<std::uint8_t> read_user_pin()
{
    const char* configured = std::getenv("NX_TEE_USER_PIN_FILE");
    const std::string path = configured != nullptr && *configured != '\0' ? configured : default_pin_file;
    // The checks below use this descriptor, not the path, so the file checked is the file read. A
    // symbolic link as last path component fails to open.
    File_descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        throw nx::pkcs11::Error("Cannot read the user PIN file " + path);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_uid != 0 && status.st_uid != ::geteuid()) || (status.st_mode & 077) != 0) {
        throw nx::pkcs11::Error("The user PIN file " + path + " must be a regular file readable by its owner only");
    }
    // Larger than the nine bytes accepted, so longer content shows as a length of 10 or more and
    // is refused.
    Botan::secure_vector<std::uint8_t> buffer(16);
    const ssize_t length = ::read(file.fd, buffer.data(), buffer.size());
    const bool line_ends = length == 8 || (length == 9 && buffer[8] == '\n');
    const bool digits = length >= 8 && std::all_of(buffer.begin(), buffer.begin() + 8,
                                                   [](std::uint8_t c) { return std::isdigit(c) != 0; });
    if (!line_ends || !digits) {
        throw nx::pkcs11::Error("The user PIN file " + path + " must hold 8 decimal digits");
    }
    // The zero byte takes the place of a newline, if there was one.
    buffer.resize(9);
    buffer[8] = 0;
    return buffer;
}

} // namespace nx::tee
