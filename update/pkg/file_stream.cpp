#include "pkg/file_stream.h"

namespace ara::ucm::io {

std::int32_t File_inflating_streambuf::process(const std::uint8_t* data, std::size_t length)
{
    // A failure further down stops this stage at its next chunk.
    if (!next.good()) {
        return 0;
    }
    verifier.process({data, length}, next);
    return static_cast<std::int32_t>(length);
}

} // namespace ara::ucm::io
