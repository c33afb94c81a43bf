// libFuzzer target over the web-service instance file: any text is read or
// refused with a ConfigurationException (never another exception, never a
// crash); every entry read copies with all seven web-service settings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ara/rest/exception.h"
#include "config/instance_file.h"

namespace {

// Ids are not compared, since the copy is given its own. A setting missing from this comparison
// could be lost in a copy unnoticed.
bool SameWexaSettings(const wexa::config::Configuration& a, const wexa::config::Configuration& b)
{
    // Sizes first: the loop indexes both lists by the length of the first.
    if (a.GetRegistryUris().size() != b.GetRegistryUris().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.GetRegistryUris().size(); ++i) {
        if (!(a.GetRegistryUris()[i] == b.GetRegistryUris()[i])) {
            return false;
        }
    }
    return a.GetWexaVersions() == b.GetWexaVersions() && a.GetCors() == b.GetCors() &&
           a.GetIncludeTimestamp() == b.GetIncludeTimestamp() &&
           a.GetDefaultSortingCriterion() == b.GetDefaultSortingCriterion() &&
           a.GetTlsManifest() == b.GetTlsManifest() && a.GetTlsLibrary() == b.GetTlsLibrary();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built with the size, as the bytes may hold zeros and have no terminator.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        wexa::config::ReadInstanceText(text, [](const wexa::config::Configuration& c) {
            // Caught here, a refusal by Validate neither skips the copy check below nor leaves
            // through ReadInstanceText.
            try {
                c.Validate();
            } catch (const ara::rest::ConfigurationException&) {
            }
            const wexa::config::Configuration copy("copy", c);
            if (!SameWexaSettings(copy, c)) {
                std::fprintf(stderr, "configuration_fuzz: a copy lost web-service settings of '%s'\n",
                             c.GetId().c_str());
                // An abort is what libFuzzer records as a finding, with the input that led to it.
                std::abort();
            }
        });
    } catch (const ara::rest::ConfigurationException&) {
    }
    return 0;
}
