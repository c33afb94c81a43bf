#pragma once

// wexa::format::Version: a three-part version (major.minor.patch) with the
// range markers "~" (any patch at or above this one) and "^" (any minor and
// patch at or above these). A text that holds no version is not an error:
// the version is then not valid (IsValid) and keeps its numbers.
//
// The base text is the text the version was made from; GetValue prints the
// numbers and markers instead, so comparisons and ToOGM see the printed form.

#include <cstdint>
#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class Version : public Value {
public:
    explicit Version(const std::string& text);
    Version(unsigned int major, unsigned int minor, unsigned int patch);

    unsigned int GetMajor() const { return m_major; }
    unsigned int GetMinor() const { return m_minor; }
    unsigned int GetPatch() const { return m_patch; }
    bool IsValid() const { return m_valid; }
    bool IsZero() const { return m_major == 0 && m_minor == 0 && m_patch == 0; }
    bool IsFlexiblePatch() const { return m_flexible_patch; }
    bool IsFlexibleMinorAndPatch() const { return m_flexible_minor_and_patch; }
    void SetFlexiblePatch(bool flexible) { m_flexible_patch = flexible; }
    void SetFlexibleMinorAndPatch(bool flexible) { m_flexible_minor_and_patch = flexible; }
    void SetMajor(unsigned int major);
    void SetMinor(unsigned int minor);
    void SetPatch(unsigned int patch);

    // Parses `text` into the numbers and markers; the base text stays and
    // no callback is called. A number beyond 32 bits makes the text hold no
    // version.
    void SetValue(const std::string& text) override;
    // Optional marker ("~" before "^"), then major.minor.patch.
    std::string GetValue() const override;

    // This version read as a requirement, `other` as the candidate (only its
    // numbers count). "~": same major and minor, patch at or above; "^":
    // same major, minor and patch at or above; both markers: either rule;
    // neither marker: the same three numbers.
    bool SupportsVersion(const Version& other) const;
    bool SupportsVersion(const std::string& other) const;

    // Stores the base text again through the base SetValue: its callback is
    // called with the base text, not the printed one.
    void UpdateValue();

private:
    void Parse(const std::string& text);

    bool m_flexible_patch = false;
    bool m_flexible_minor_and_patch = false;
    std::uint32_t m_major = 0;
    std::uint32_t m_minor = 0;
    std::uint32_t m_patch = 0;
    bool m_valid = false;
};

} // namespace wexa::format
