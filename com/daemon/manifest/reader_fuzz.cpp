// libFuzzer target over the SOME/IP manifest reader and what svcbrokerd does
// next with a manifest file it was given: fill the defaults and validate. A
// manifest that reads must write and read back to an equal one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/writer.h"

namespace manifest = oz::com::bridge::someip::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    manifest::Manifest read;
    try {
        read = manifest::from_json(document);
    } catch (const std::exception&) {
        return 0; // refused input is fine; crashes and leaks are what we look for
    }

    nlohmann::json written;
    manifest::to_json(written, read);
    if (manifest::from_json(written) != read) {
        std::abort();
    }

    read.apply_defaults();
    const auto ignore = [](const std::string&) {};
    read.validate(ignore, ignore);
    return 0;
}
