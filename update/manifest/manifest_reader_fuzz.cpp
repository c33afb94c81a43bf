// Any bytes as a cluster manifest: the reader answers a Cluster or refuses
// with std::invalid_argument or std::out_of_range, never anything else, and
// no name that later becomes a file name escapes its folder.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "manifest/manifest_reader.h"

namespace {

bool escapes(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    try {
        const auto cluster = ara::ucm::manifest::parse_cluster(document);
        for (const auto& container : cluster.get_containers()) {
            if (escapes(container.get_name()) || escapes(container.get_image()) || escapes(container.get_config())) {
                __builtin_trap();
            }
            for (const auto& type : container.get_file_location_types()) {
                static_cast<void>(container.get_file_checksum(type, ""));
            }
        }
        static_cast<void>(cluster.get_step_count());
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
