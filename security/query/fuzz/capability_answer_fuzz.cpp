// libFuzzer target over the capability cache's answers: every reader either
// succeeds or fails on any bytes, never reads past them, and keeps a
// capabilities list within the bound of one answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "buffer_communicator.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace capability_query_if;
    const std::vector<std::uint8_t> input(data, data + size);
    const CapabilityQueryProtocol protocol;
    {
        mbrt_socket::testing::Buffer_communicator communicator(input);
        bool verdict = true;
        if (protocol.ReadQueryResponse(communicator, verdict) != 0 && verdict) {
            std::abort();
        }
    }
    {
        mbrt_socket::testing::Buffer_communicator communicator(input);
        ECapabilityQueryStatus status = OK;
        std::vector<ClientCapability> out;
        protocol.ReadClientCapabilitiesQueryResponse(communicator, status, out);
        if (out.size() > 65535) {
            std::abort();
        }
    }
    {
        mbrt_socket::testing::Buffer_communicator communicator(input);
        ECapabilityQueryStatus status = OK;
        std::vector<ServerCapability> out;
        protocol.ReadServerCapabilitiesQueryResponse(communicator, status, out);
        if (out.size() > 65535) {
            std::abort();
        }
    }
    return 0;
}
