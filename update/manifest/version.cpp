#include "manifest/version.h"

#include <sstream>

namespace ara::ucm::manifest {

Version::Version(std::uint8_t major_number, std::uint8_t minor_number, std::uint8_t patch_number)
    : major(major_number), minor(minor_number), patch(patch_number)
{
}

void Version::parse(const std::string& text)
{
    major = 0;
    minor = 0;
    patch = 0;
    std::istringstream in(text);
    // A failed extraction stores 0 (no digits) or the maximum (overflow) and
    // sets failbit, after which every later extraction leaves its part alone.
    in >> major;
    in.get();
    if (in) {
        in >> minor;
    }
    in.get();
    if (in) {
        in >> patch;
    }
}

std::string Version::to_string() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

} // namespace ara::ucm::manifest
