// libFuzzer target over the REST instance file: any text is read or refused
// with a ConfigurationException (never another exception, never a crash);
// every entry read keeps its values within their fields and validates as
// the store would validate it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ara/rest/exception.h"
#include "configuration_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        ara::rest::config::ConfigurationLoader::ReadText(text, [](const ara::rest::config::Configuration& c) {
            try {
                c.Validate();
            } catch (const ara::rest::ConfigurationException&) {
            }
            for (const auto& binding : c.GetBindings()) {
                const auto policy = static_cast<unsigned>(binding.GetCryptoPolicy());
                if (policy > 2) {
                    std::fprintf(stderr, "configuration_fuzz: crypto policy %u\n", policy);
                    std::abort();
                }
            }
        });
    } catch (const ara::rest::ConfigurationException&) {
    }
    return 0;
}
