// libFuzzer target over the chunked body decoder. The first byte sets the
// maximum chunk size (1 to 255, or the default); the rest is the body. Fed
// whole and one byte per Decode, the decoder ends in the same state with the
// same output and the same count of bytes taken; it never takes more than
// it was given nor writes more data than it took.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ara/rest/net/chunked_body_decoder.h"

using ara::rest::net::ChunkedBodyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    ChunkedBodyDecoder whole;
    ChunkedBodyDecoder single;
    if (data[0] != 0) {
        whole.SetMaxChunkSize(data[0]);
        single.SetMaxChunkSize(data[0]);
    }
    std::istringstream in(body);
    std::ostringstream out_whole;
    const std::size_t taken = whole.Decode(in, out_whole);

    std::ostringstream out_single;
    std::size_t taken_single = 0;
    for (char c : body) {
        if (single.FinalChunkDecoded() || single.Failed()) {
            break;
        }
        std::istringstream one(std::string(1, c));
        taken_single += single.Decode(one, out_single);
    }
    if (taken > body.size() || out_whole.str().size() > taken || taken != taken_single ||
        out_whole.str() != out_single.str() || whole.FinalChunkDecoded() != single.FinalChunkDecoded() ||
        whole.Failed() != single.Failed()) {
        std::abort();
    }
    // What follows a decoded body stays in the stream.
    if (whole.FinalChunkDecoded()) {
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (rest != body.substr(taken)) {
            std::abort();
        }
    }
    return 0;
}
