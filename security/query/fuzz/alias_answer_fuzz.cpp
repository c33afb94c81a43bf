// libFuzzer target over the alias manager's answers: any bytes give one of
// the three results, and names only of the lengths the answer carries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "alias_query.h"
#include "buffer_communicator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mbrt_socket::testing::Buffer_communicator communicator(std::vector<std::uint8_t>(data, data + size));
    const alias_manager::AliasQueryProtocol protocol;
    std::vector<std::string> aliases;
    const int result = protocol.ReceiveResponse(communicator, 1, aliases);
    if (result < 0 || result > 2 || aliases.size() > 255) {
        std::abort();
    }
    for (const auto& alias : aliases) {
        if (alias.size() > 255) {
            std::abort();
        }
    }
    return 0;
}
