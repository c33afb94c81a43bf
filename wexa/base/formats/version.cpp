/*
 * Reads a version of two or three numbers out of free text, prints it back and decides whether one
 * version meets another's requirement. Construction from text and SetValue both end in Parse,
 * which fills the number and marker fields that GetValue and SupportsVersion work from. The base
 * class keeps a text of its own, which Parse does not rewrite; the number setters hand it on
 * through UpdateValue.
 */
#include "wexa/format/version.h"

#include <limits>
#include <optional>
#include <regex>

namespace wexa::format {
namespace {

// Leftmost, lazy prefix; within a number "0" is tried before a number
// without a leading zero. Compiled once.
const std::regex& version_pattern()
{
    static const std::regex pattern(R"(.*?(0|[1-9]\d*)\.(0|[1-9]\d*)(?:\.(0|[1-9]\d*))?.*)", std::regex::ECMAScript);
    return pattern;
}

const std::regex& marker_pattern()
{
    static const std::regex pattern(R"(([\^~])(.*))", std::regex::ECMAScript);
    return pattern;
}

// The digits of one group as 32 bits, or nothing when they do not fit.
std::optional<std::uint32_t> version_number(const std::ssub_match& digits)
{
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t value = 0;
    for (auto at = digits.first; at != digits.second; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(*at - '0');
        // Checked after each digit, so value stays at most ten times the limit plus 9 and cannot
        // wrap 64 bits however long the group is.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

Version::Version(const std::string& text) : Value(std::string())
{
    StoreText(text);
    Parse(text);
}

Version::Version(unsigned int major, unsigned int minor, unsigned int patch)
    : Value(std::string()), m_major(major), m_minor(minor), m_patch(patch), m_valid(true)
{
    UpdateValue();
}

void Version::SetValue(const std::string& text)
{
    // Cleared first, since Parse returns early on a refused text and touches no field; numbers and
    // markers then stay as they were.
    m_valid = false;
    Parse(text);
}

void Version::Parse(const std::string& text)
{
    // Longer texts are not looked at: no version text comes near the limit,
    // and the matcher's recursion grows with the text.
    if (text.size() > kMaxTextLength) {
        return;
    }
    std::smatch groups;
    if (!std::regex_match(text, groups, version_pattern())) {
        return;
    }
    const auto major = version_number(groups[1]);
    const auto minor = version_number(groups[2]);
    const auto patch = groups[3].matched ? version_number(groups[3]) : std::optional<std::uint32_t>(m_patch);
    // All three are checked before the first assignment, so one number that does not fit leaves
    // the others unwritten too.
    if (!major || !minor || !patch) {
        return;
    }
    m_valid = true;
    m_major = *major;
    m_minor = *minor;
    m_patch = *patch;
    if (text.find_first_of("~^") == std::string::npos) {
        return;
    }
    const std::string canonical = std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
    std::smatch marker;
    // Finds the first marker; everything after it must be the plain three-part version. For a new
    // object "~1.2" leaves "1.2" against "1.2.0", so both flags end up false.
    std::regex_search(text, marker, marker_pattern());
    const std::string rest = marker[2].str();
    m_flexible_patch = marker[1].str() == "~" && rest == canonical;
    m_flexible_minor_and_patch = marker[1].str() == "^" && rest == canonical;
}

std::string Version::GetValue() const
{
    std::string text;
    if (m_flexible_patch) {
        text = "~";
    } else if (m_flexible_minor_and_patch) {
        text = "^";
    }
    return text + std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
}

void Version::SetMajor(unsigned int major)
{
    m_major = major;
    UpdateValue();
}

void Version::SetMinor(unsigned int minor)
{
    m_minor = minor;
    UpdateValue();
}

void Version::SetPatch(unsigned int patch)
{
    m_patch = patch;
    UpdateValue();
}

// The qualified calls go past this class's overrides: its own SetValue would parse the old text
// over the number just set.
void Version::UpdateValue() { Value::SetValue(Value::GetValue()); }

// Validity is not asked, and the markers of the other version play no part.
bool Version::SupportsVersion(const Version& other) const
{
    const bool same_major = other.m_major == m_major;
    if (m_flexible_patch && same_major && other.m_minor == m_minor && other.m_patch >= m_patch) {
        return true;
    }
    if (!m_flexible_minor_and_patch) {
        // A requirement without a marker asks for exactly this version.
        return !m_flexible_patch && same_major && other.m_minor == m_minor && other.m_patch == m_patch;
    }
    if (!same_major || other.m_minor < m_minor) {
        return false;
    }
    // For ^1.2.3, 1.9.0 passes on its higher minor whatever its patch, while 1.2.2 fails on the
    // patch.
    return other.m_minor != m_minor || other.m_patch >= m_patch;
}

bool Version::SupportsVersion(const std::string& other) const { return SupportsVersion(Version(other)); }

} // namespace wexa::format
