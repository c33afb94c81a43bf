/*
 * Hands each libFuzzer input, unchanged, to run_operations, which builds and releases everything
 * itself.
 */
#include <cstddef>
#include <cstdint>

#include "connector_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    oz::com::connector::fuzz::run_operations(data, size);
    return 0;
}
