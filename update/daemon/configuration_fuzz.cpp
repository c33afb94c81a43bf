// Any bytes as "ara_UCM.json" and as "ucm_data.json": the configuration is
// built or refused with std::invalid_argument (or the JSON library's own
// error where the reader passes it on), every stage path stays below the
// root, and the update data either loads or falls back to its defaults.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/installer_configuration.h"
#include "daemon/persistent_data.h"

namespace {

// One in-memory file, rewritten for every input.
const std::string& input_path()
{
    static const std::string path = [] {
        const int descriptor = ::memfd_create("ucm_fuzz_input", 0);
        if (descriptor < 0) {
            __builtin_trap();
        }
        return "/proc/self/fd/" + std::to_string(descriptor);
    }();
    return path;
}

void replace_input(const std::uint8_t* data, std::size_t size)
{
    const int descriptor = std::stoi(input_path().substr(input_path().rfind('/') + 1));
    if (::ftruncate(descriptor, 0) != 0 ||
        (size > 0 && ::pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size))) {
        __builtin_trap();
    }
}

constexpr const char* root = "/nonexistent-ucm-fuzz-root";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    replace_input(data, size);
    try {
        const ara::ucm::Installer_configuration configuration(input_path(), "key", root);
        for (const auto& [phase, directory] : configuration.get_stage_paths()) {
            if (directory.rfind(root, 0) != 0) {
                __builtin_trap();
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const nlohmann::json::invalid_iterator&) {
    }
    const ara::ucm::Persistent_data persistent(input_path());
    static_cast<void>(persistent.get_session_id());
    return 0;
}
