// The version parser on any text: it never throws, a version it finds prints
// to a text that parses back to the same numbers and markers, and every
// valid version read as a requirement accepts itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wexa/format/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const wexa::format::Version version(text);
    if (!version.IsValid()) {
        if (!version.IsZero() || version.IsFlexiblePatch() || version.IsFlexibleMinorAndPatch()) {
            std::abort();
        }
        return 0;
    }
    const wexa::format::Version printed(version.GetValue());
    if (!printed.IsValid() || printed.GetMajor() != version.GetMajor() || printed.GetMinor() != version.GetMinor() ||
        printed.GetPatch() != version.GetPatch() || printed.IsFlexiblePatch() != version.IsFlexiblePatch() ||
        printed.IsFlexibleMinorAndPatch() != version.IsFlexibleMinorAndPatch()) {
        std::abort();
    }
    if (!version.SupportsVersion(version) || !version.SupportsVersion(printed)) {
        std::abort();
    }
    // A re-parse on top keeps what the second text does not say.
    wexa::format::Version reparsed = version;
    reparsed.SetValue(text);
    if (reparsed.GetValue() != version.GetValue()) {
        std::abort();
    }
    return 0;
}
