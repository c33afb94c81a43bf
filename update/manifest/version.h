#pragma once

// A three-part version number as manifests, the installation database and
// the package header carry it. Reading a text never fails: what cannot be
// read becomes 0, so every judgement on versions is left to the checks.

#include <compare>
#include <cstdint>
#include <string>

namespace ara::ucm::manifest {

class Version {
public:
    Version() = default;
    // The three version bytes of a package header.
    Version(std::uint8_t major_number, std::uint8_t minor_number, std::uint8_t patch_number);

    // Reads "major" sep "minor" sep "patch" the way formatted stream input
    // reads unsigned 16-bit numbers; the first part that cannot be read and
    // all after it stay 0, an overflowing part becomes 65535 and ends the
    // reading, and anything after the patch number is ignored.
    void parse(const std::string& text);

    std::string to_string() const;
    std::uint16_t get_major() const { return major; }
    std::uint16_t get_minor() const { return minor; }
    std::uint16_t get_patch() const { return patch; }
    bool is_zero() const { return major == 0 && minor == 0 && patch == 0; }

    // Lexicographic on (major, minor, patch), so 1.10.0 > 1.9.9.
    friend auto operator<=>(const Version&, const Version&) = default;
    friend bool operator==(const Version&, const Version&) = default;

private:
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
};

} // namespace ara::ucm::manifest
