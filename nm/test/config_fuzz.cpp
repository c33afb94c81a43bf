// Any text as the configuration file: it is accepted, refused with a message,
// or refused by the JSON library's exceptions, and nothing else happens.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include "config.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    oz::udpnm::settings().dlt_enabled = false;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    oz::udpnm::NmConfig config;
    try {
        if (oz::udpnm::NmConfigReader{}.read_config(stream, config)) {
            for (const auto& channel : config.channels)
                if (channel.UDFBPos + channel.user_data_length > channel.RxPduLength || channel.MsgCycleTime == 0)
                    __builtin_trap();
        }
    } catch (const nlohmann::json::exception&) {}
    return 0;
}
