#pragma once

// Decoder of the chunked transfer coding (RFC 7230 section 4.1), one byte at
// a time, resumable wherever the input runs dry. Data bytes go straight to
// the output stream. A chunk size is hexadecimal digits (at most the maximum
// chunk size, tested after every digit), optionally followed by ";" and an
// extension of at most 2000 bytes, which is skipped. After the last chunk
// (size zero) the trailer is consumed up to and including its empty line:
// every trailer line is skipped, at most 2000 bytes in all, so the bytes that
// follow the body (a pipelined head) stay in the input untouched. Decode
// reports how many bytes it took from the input. Chunk data the input holds
// already is taken in runs, with the same outcome as byte by byte wherever
// the input is split (an output stream that fails takes the whole run it
// was given, where byte by byte stops one byte past the failure).

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

namespace ara::rest::net {

class ChunkedBodyDecoder {
public:
    static constexpr std::size_t kDefaultMaxChunkSize = 8192;
    static constexpr std::uint16_t kMaxSkippedBytes = 2000;

    ChunkedBodyDecoder() = default;

    // Back to the start of a body; the maximum chunk size stays.
    void Reset();
    void SetMaxChunkSize(std::size_t size) { m_maxChunkSize = size; }

    // Takes bytes from `in` until the body ends, decoding fails or `in` has
    // no more; returns the number of bytes taken. The end of `in` leaves the
    // state as it is for the next call (clear the stream's state before it).
    std::size_t Decode(std::istream& in, std::ostream& out);
    void Parse(unsigned char byte, std::ostream& out);

    bool FinalChunkDecoded() const { return m_state == kFinalChunkDecoded; }
    bool Failed() const { return m_state == kFailed; }

    void ParseWaitingForSize(unsigned char byte);
    void ParseWaitingForSizeCR(unsigned char byte);
    void ParseWaitingForSizeLF(unsigned char byte);
    void ParseWaitingForBody(unsigned char byte, std::ostream& out);
    void ParseWaitingForBodyCR(unsigned char byte);
    void ParseWaitingForBodyLF(unsigned char byte);
    // size = size * 16 + digit for a hexadecimal digit, true when the new
    // size is within the maximum; false (size untouched) for any other byte
    // and for a size that would exceed the maximum.
    bool DecodeChunkSize(unsigned char byte, std::uint64_t& size) const;

private:
    // In kWaitingForBody: moves the data bytes `in` holds already, up to
    // the chunk's end, to `out`; the count moved, 0 for none.
    std::size_t TakeData(std::istream& in, std::ostream& out);

    enum State : std::uint16_t {
        kWaitingForSize = 0,
        kWaitingForSizeCR = 1,
        kWaitingForSizeLF = 2,
        kWaitingForBody = 3,
        kWaitingForBodyCR = 4,
        kWaitingForBodyLF = 5,
        kFinalChunkDecoded = 6,
        kFailed = 7,
    };

    std::uint16_t m_state = kWaitingForSize;
    std::uint64_t m_remaining = 0;
    std::uint64_t m_maxChunkSize = kDefaultMaxChunkSize;
    std::uint16_t m_extensionCount = 0;
    std::uint16_t m_trailerCount = 0;
    bool m_lastChunk = false;
    // A size digit has been read on the current size line.
    bool m_sizeDigit = false;
    // Bytes of the current trailer line so far; an empty line ends the body.
    std::uint16_t m_trailerLine = 0;
};

} // namespace ara::rest::net
