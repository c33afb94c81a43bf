// The byte stream's readers with arbitrary bytes: byte 0 says how many
// operation bytes follow, the rest is the buffer. No read leaves the buffer,
// a failed read leaves the cursor (a string read at most behind its prefix),
// every code is one bit, and what a fixed-size read took is written back
// byte for byte.

#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/ZrbString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Wexa::Zrb;
using Wexa::Zrb::Tools::cByteStream;

namespace {

// Two error bits set at once would equal none of these constants, so a combined code is rejected
// along with unknown ones.
bool oneBit(uint8_t code)
{
    return code == STREAM_OK || code == STREAM_NOT_INITIALIZED || code == STREAM_READ_PAST_END ||
           code == STREAM_NIBBLE_PENDING || code == STREAM_STRING_TOO_LONG;
}

}  // namespace

// A broken rule ends in abort(), which the fuzzer records as a crash; 0 is returned for every
// input that keeps the rules, including an empty one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The low six bits allow up to 63 operations, cut to the bytes that exist: a 5-byte input
    // starting with 0x3F gives 4 operations and an empty buffer.
    const size_t opCount = std::min<size_t>(data[0] & 0x3F, size - 1);
    const uint8_t* ops = data + 1;
    std::vector<uint8_t> buffer(data + 1 + opCount, data + size);
    const std::vector<uint8_t> original = buffer;
    cByteStream in(buffer.empty() ? nullptr : buffer.data(), static_cast<uint32_t>(buffer.size()));
    // The spare byte keeps this vector non-empty, so the writer has real storage even when there
    // is nothing to read.
    std::vector<uint8_t> copy(buffer.size() + 1, 0);
    cByteStream out(copy.data(), static_cast<uint32_t>(copy.size()));
    bool sameCursor = true;  // out mirrors in while only fixed-size reads ran
    for (size_t i = 0; i < opCount; ++i) {
        const uint32_t before = in.getPosition();
        uint8_t code = STREAM_OK;
        uint8_t wrote = STREAM_OK;
        bool fixed = true;
        switch (ops[i] % 12) {
        case 0: { uint8_t v; code = in.getNibble(v); if (!code) wrote = out.storeNibble(v); break; }
        case 1: { uint8_t v; code = in.getUnsignedByte(v); if (!code) wrote = out.storeUnsignedByte(v); break; }
        case 2: { int8_t v; code = in.getSignedByte(v); if (!code) wrote = out.storeSignedByte(v); break; }
        case 3: { uint16_t v; code = in.getUnsignedWord(v); if (!code) wrote = out.storeUnsignedWord(v); break; }
        case 4: { int16_t v; code = in.getSignedWord(v); if (!code) wrote = out.storeSignedWord(v); break; }
        case 5: { uint32_t v; code = in.getUnsignedLong(v); if (!code) wrote = out.storeUnsignedLong(v); break; }
        case 6: { int32_t v; code = in.getSignedLong(v); if (!code) wrote = out.storeSignedLong(v); break; }
        case 7: {
            float v;
            code = in.getFloat(v);
            if (!code) {
                // NaN payloads survive: the bits are moved, not the value.
                wrote = out.storeFloat(v);
            }
            break;
        }
        case 8: { double v; code = in.getDouble(v); if (!code) wrote = out.storeDouble(v); break; }
        case 9: { uint8_t v[8]; code = in.get8Bytes(v); if (!code) wrote = out.store8Bytes(v); break; }
        case 10: {
            fixed = false;
            ZrbString s;
            // Multiplying by 257 repeats the byte in both halves of the 16-bit argument: 10
            // becomes 0x0A0A, and even 255 would still fit.
            code = in.getString(s, static_cast<uint16_t>(ops[i] * 257));
            if (code == STREAM_OK && (s.getDataLength() == 0) != (s.getData() == nullptr)) {
                std::abort();
            }
            if (code != STREAM_OK && in.getPosition() > before + 2) {
                std::abort();
            }
            break;
        }
        default: {
            fixed = false;
            // The byte itself is the requested count, from 11, 23 and so on up to 251, so small
            // buffers are often asked for more than they hold.
            uint32_t n = ops[i];
            uint8_t* p = in.getBytePtr(n, (ops[i] & 1) != 0);
            code = in.getLastError();
            if (p != nullptr && (p < buffer.data() || p + n > buffer.data() + buffer.size())) {
                std::abort();
            }
            break;
        }
        }
        if (!oneBit(code) || code != in.getLastError() || in.getPosition() > in.getSize()) {
            std::abort();
        }
        if (code != STREAM_OK && fixed && in.getPosition() != before) {
            std::abort();
        }
        // A string or pointer read has no matching write, so once it moves the reader the two
        // cursors differ for the rest of the run.
        if (!fixed && in.getPosition() != before) {
            sameCursor = false;
        }
        // The output is one byte larger than the input, so while the cursors agree, whatever was
        // just read must also fit when written.
        if (fixed && code == STREAM_OK && sameCursor && wrote != STREAM_OK) {
            std::abort();
        }
    }
    if (buffer != original) {
        std::abort();
    }
    // Position 0 is skipped because an empty vector may hand memcmp a null pointer.
    if (sameCursor && in.getPosition() > 0 && std::memcmp(copy.data(), buffer.data(), in.getPosition()) != 0) {
        std::abort();
    }
    return 0;
}
