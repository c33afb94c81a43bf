/*
 * Feeds the tar state machine whole blocks and reports how many bytes were used; an exception from
 * a block passes through.
 */
#include "pkg/tar_stream.h"

#include <cstring>

namespace ara::ucm::io {

std::int32_t Tar_inflating_streambuf::process(const std::uint8_t* data, std::size_t length)
{
    // Of 777 bytes, 512 are used and 265 are not.
    const std::size_t whole = length - length % pkg::tar_block_size;
    pkg::Tar_block block{};
    for (std::size_t offset = 0; offset < whole; offset += pkg::tar_block_size) {
        std::memcpy(block.data(), data + offset, block.size());
        inflater->process_block(block);
    }
    return static_cast<std::int32_t>(whole);
}

} // namespace ara::ucm::io
