// libFuzzer target over the chunked body decoder. The first byte sets the
// maximum chunk size (1 to 255, or the default); the rest is the body. Fed
// whole, one byte per Decode and in two Decodes split at every place, the
// decoder ends in the same state with the same output and the same count of
// bytes taken; it never takes more than it was given nor writes more data
// than it took.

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
    // Split in two at every place (at a spread of them in a long input):
    // data taken in runs ends where bytes do.
    const std::size_t step = body.size() / 1024 + 1;
    for (std::size_t split = 0; split <= body.size(); split += step) {
        ChunkedBodyDecoder parted;
        if (data[0] != 0) {
            parted.SetMaxChunkSize(data[0]);
        }
        std::istringstream first(body.substr(0, split));
        std::ostringstream out_parted;
        std::size_t taken_parted = parted.Decode(first, out_parted);
        if (!parted.FinalChunkDecoded() && !parted.Failed()) {
            std::istringstream second(body.substr(taken_parted));
            taken_parted += parted.Decode(second, out_parted);
        }
        if (taken_parted != taken || out_parted.str() != out_whole.str() ||
            parted.FinalChunkDecoded() != whole.FinalChunkDecoded() || parted.Failed() != whole.Failed()) {
            std::abort();
        }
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
