// The frame reader fed in pieces: the first byte chooses the piece size.
// Every text it hands out is a whole, non-empty frame without NUL, and what
// it keeps never exceeds one frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ara/exec/exec_error.h"
#include "ara/exec/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] * 32;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    ara::exec::Frame_reader reader;
    while (left > 0) {
        const std::size_t n = std::min(piece, left);
        try {
            for (const auto& text : reader.feed(bytes, n)) {
                if (text.empty() || text.size() >= ara::exec::max_frame_size || text.find('\0') != std::string::npos) {
                    std::abort();
                }
            }
        } catch (const ara::exec::Execution_manager_internal_error&) {}
        if (reader.pending() >= ara::exec::max_frame_size) {
            std::abort();
        }
        bytes += n;
        left -= n;
    }
    return 0;
}
