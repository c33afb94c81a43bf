/*
 * Decodes a chunked HTTP body from an input stream to an output stream, as a state machine that
 * keeps its place between calls. Decode takes bytes one at a time and hands them to Parse, which
 * picks a method by m_state, while TakeData moves buffered chunk data in blocks. The size line
 * sets m_remaining, the data counts it down, and a size of zero makes what follows the trailer.
 * The final and failed states last until Reset, so a decoder needs one between two bodies.
 */
#include "ara/rest/net/chunked_body_decoder.h"

#include <algorithm>
#include <limits>
#include <streambuf>

#include "ara/rest/net/http_encoding.h"

namespace ara::rest::net {
namespace {

// Gives -1 for a byte that is no hex digit, which DecodeChunkSize turns into a failure. 'b' gives
// 'b' - 'a' + 10 = 11.
int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// The maximum chunk size is not touched, so a limit set once holds for the next body too.
void ChunkedBodyDecoder::Reset()
{
    m_state = kWaitingForSize;
    m_remaining = 0;
    m_extensionCount = 0;
    m_trailerCount = 0;
    m_lastChunk = false;
    m_sizeDigit = false;
    m_trailerLine = 0;
}

// Returns the bytes taken by this call, framing included. Input that runs out is no failure: the
// state stays and the next call goes on from there.
std::size_t ChunkedBodyDecoder::Decode(std::istream& in, std::ostream& out)
{
    std::size_t taken = 0;
    while (m_state != kFinalChunkDecoded && m_state != kFailed) {
        if (m_state == kWaitingForBody) {
            const std::size_t run = TakeData(in, out);
            if (run > 0) {
                taken += run;
                continue;
            }
        }
        const auto c = in.get();
        // Tested before the stream's general state, since a get at the end sets failbit as well:
        // the other order would fail a body that is merely incomplete. The caller clears the
        // stream before the next call on it.
        if (in.eof()) {
            return taken;
        }
        if (!in || !out) {
            m_state = kFailed;
            return taken;
        }
        // Counted before it is parsed, so the byte that breaks the body is in the count: "g" as a
        // size returns 1.
        ++taken;
        Parse(static_cast<unsigned char>(c), out);
    }
    return taken;
}

// Chunk data is most of a body: the bytes of it the stream holds already
// go over in one write each instead of a get and a put per byte. None
// buffered, or a stream not good, is left to the byte path, which reads on
// or ends as it does for any byte.
std::size_t ChunkedBodyDecoder::TakeData(std::istream& in, std::ostream& out)
{
    std::streambuf* source = in.rdbuf();
    if (source == nullptr || !in || !out) {
        return 0;
    }
    const std::streamsize ready = source->in_avail();
    if (ready <= 0) {
        return 0;
    }
    char block[4096];
    const auto wanted = static_cast<std::streamsize>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(ready), m_remaining, sizeof block}));
    // The bound by m_remaining keeps the CR after the data out of the output and the subtraction
    // below from wrapping. With 8192 bytes left and all of them buffered, two rounds take 4096
    // each.
    const std::streamsize got = source->sgetn(block, wanted);
    if (got <= 0) {
        return 0;
    }
    out.write(block, got);
    if (!out) {
        m_state = kFailed;
        // These bytes have left the input already, so they are reported although the write failed.
        return static_cast<std::size_t>(got);
    }
    m_remaining -= static_cast<std::uint64_t>(got);
    if (m_remaining == 0) {
        m_state = kWaitingForBodyCR;
    }
    return static_cast<std::size_t>(got);
}

void ChunkedBodyDecoder::Parse(unsigned char byte, std::ostream& out)
{
    switch (m_state) {
    case kWaitingForSize:
        ParseWaitingForSize(byte);
        break;
    case kWaitingForSizeCR:
        ParseWaitingForSizeCR(byte);
        break;
    case kWaitingForSizeLF:
        ParseWaitingForSizeLF(byte);
        break;
    case kWaitingForBody:
        ParseWaitingForBody(byte, out);
        break;
    case kWaitingForBodyCR:
        ParseWaitingForBodyCR(byte);
        break;
    case kWaitingForBodyLF:
        ParseWaitingForBodyLF(byte);
        break;
    default:
        m_state = kFailed;
        break;
    }
}

// Appends one hex digit to `size`, or refuses and leaves it as it was. The maximum itself is
// allowed: with 8192 and a size of 512, digit 0 passes (512 > 8192 / 16 is false) and gives 8192,
// while digit 1 fails (512 > 8191 / 16 = 511).
bool ChunkedBodyDecoder::DecodeChunkSize(unsigned char byte, std::uint64_t& size) const
{
    const int digit = hex_value(byte);
    if (digit < 0) {
        return false;
    }
    // Compared before the multiplication, so no size can wrap around.
    if (m_maxChunkSize < static_cast<std::uint64_t>(digit) ||
        size > (m_maxChunkSize - static_cast<std::uint64_t>(digit)) / 16) {
        return false;
    }
    size = size * 16 + static_cast<std::uint64_t>(digit);
    return true;
}

void ChunkedBodyDecoder::ParseWaitingForSize(unsigned char byte)
{
    // A semicolon or CR ends the size once a digit has been seen; before that both fall through
    // and fail as non-digits.
    if (m_sizeDigit) {
        if (HttpEncoding::IsSemicolon(byte)) {
            m_state = kWaitingForSizeCR;
            return;
        }
        if (HttpEncoding::IsCR(byte)) {
            m_state = kWaitingForSizeLF;
            return;
        }
    }
    if (!DecodeChunkSize(byte, m_remaining)) {
        m_state = kFailed;
        return;
    }
    m_sizeDigit = true;
    // Worked out anew at each digit: "01" is a last chunk after the 0 and no longer one after the
    // 1.
    m_lastChunk = m_remaining == 0;
}

// Drops the chunk extension up to its CR. The semicolon was taken in the state before and does not
// count towards the limit.
void ChunkedBodyDecoder::ParseWaitingForSizeCR(unsigned char byte)
{
    if (HttpEncoding::IsCR(byte)) {
        m_state = kWaitingForSizeLF;
        return;
    }
    if (++m_extensionCount > kMaxSkippedBytes) {
        m_state = kFailed;
    }
}

void ChunkedBodyDecoder::ParseWaitingForSizeLF(unsigned char byte)
{
    if (!HttpEncoding::IsLF(byte)) {
        m_state = kFailed;
        return;
    }
    m_sizeDigit = false;
    // A chunk of size zero has no data, so it goes straight to the state that also reads the
    // trailer.
    m_state = m_remaining > 0 ? kWaitingForBody : kWaitingForBodyCR;
}

void ChunkedBodyDecoder::ParseWaitingForBody(unsigned char byte, std::ostream& out)
{
    out.put(static_cast<char>(byte));
    if (!out) {
        m_state = kFailed;
        return;
    }
    // Cannot wrap: this state is entered with m_remaining above zero and left when it reaches
    // zero.
    if (--m_remaining == 0) {
        m_state = kWaitingForBodyCR;
    }
}

// Serves two places: the CR that ends a chunk's data and, after the last chunk, the trailer lines.
// In the first, any other byte means more data than the size announced.
void ChunkedBodyDecoder::ParseWaitingForBodyCR(unsigned char byte)
{
    if (HttpEncoding::IsCR(byte)) {
        m_state = kWaitingForBodyLF;
        return;
    }
    // After the last chunk: a trailer field line, skipped unread.
    if (!m_lastChunk || ++m_trailerCount > kMaxSkippedBytes) {
        m_state = kFailed;
        return;
    }
    ++m_trailerLine;
}

void ChunkedBodyDecoder::ParseWaitingForBodyLF(unsigned char byte)
{
    if (!HttpEncoding::IsLF(byte)) {
        m_state = kFailed;
        return;
    }
    // Cleared at each line end here, so the extension limit holds per chunk and not for the whole
    // body.
    m_extensionCount = 0;
    if (!m_lastChunk) {
        m_trailerCount = 0;
        m_state = kWaitingForSize;
        return;
    }
    // The trailer ends at its empty line; the bound counts all its lines.
    if (m_trailerLine == 0) {
        m_trailerCount = 0;
        m_state = kFinalChunkDecoded;
        return;
    }
    // m_trailerLine holds the length of the current line. In "0\r\nA: 1\r\n\r\n" it is 4 at the
    // first trailer LF, goes back to 0 here, and the next CR LF finds it 0 and ends the body.
    m_trailerLine = 0;
    m_state = kWaitingForBodyCR;
}

} // namespace ara::rest::net
