/*
 * Converts between raw bytes and padded Base64 text, for strings and for streams. Both encoders
 * cut the input into groups of three bytes and pass each to one shared helper, so their output
 * agrees. The string decoder checks the length and then runs the stream decoder, which collects
 * four characters in an accumulator and writes one to three bytes per group. Output is written
 * group by group, so an error in a later group leaves the earlier bytes in the output stream.
 */
#include "ara/rest/util/base64.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace ara::rest::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real padding starts at position 2 or 3, so 4 cannot be mistaken for one.
constexpr int kNoPadding = 4;

// Needs a count from 1 to 3 and reads no byte beyond it. For "f" (102) the indexes are 102 >> 2 =
// 25 and (102 & 3) << 4 = 32, giving "Zg" and then "==".
template <typename Out>
void encode_group(const unsigned char* b, std::size_t count, Out&& put)
{
    put(kAlphabet[b[0] >> 2]);
    put(kAlphabet[((b[0] & 3) << 4) | (count > 1 ? b[1] >> 4 : 0)]);
    if (count == 1) {
        put('=');
        put('=');
        return;
    }
    put(kAlphabet[((b[1] & 15) << 2) | (count > 2 ? b[2] >> 6 : 0)]);
    if (count == 2) {
        put('=');
        return;
    }
    put(kAlphabet[b[2] & 63]);
}

} // namespace

std::string Base64::Encode(const std::string& data)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    // Bytes must be unsigned here, as a negative char would give a negative index into the
    // alphabet.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t i = 0; i < data.size(); i += 3) {
        encode_group(bytes + i, std::min<std::size_t>(3, data.size() - i), [&text](char c) { text.push_back(c); });
    }
    return text;
}

void Base64::Encode(std::istream& in, std::ostream& out)
{
    std::streambuf* buffer = in.rdbuf();
    unsigned char group[3];
    for (;;) {
        std::size_t count = 0;
        while (count < 3) {
            const auto c = buffer->sbumpc();
            // Compared before narrowing: as a char, byte 0xFF could not be told from the end of
            // input.
            if (c == std::char_traits<char>::eof()) {
                break;
            }
            group[count++] = static_cast<unsigned char>(c);
        }
        if (count == 0) {
            return;
        }
        encode_group(group, count, [&out](char c) { out.put(c); });
        // A short group has met the end of input and carries the padding, so it must be the last.
        if (count < 3) {
            return;
        }
    }
}

std::string Base64::Decode(const std::string& text)
{
    if (text.size() % 4 != 0) {
        throw InvalidLength("Invalid Base64 String, length is not divisible by four");
    }
    std::istringstream in(text);
    std::ostringstream out;
    Decode(in, out);
    return out.str();
}

void Base64::Decode(std::istream& in, std::ostream& out)
{
    constexpr auto eof = std::char_traits<char>::eof();
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        std::uint32_t accumulator = 0;
        int padding = kNoPadding;
        for (int position = 0; position < 4; ++position) {
            // The shift comes before the read, so it has also been done for a position that turns
            // out to be '='. WriteDecodedBytes relies on this for its shift widths.
            accumulator <<= 6;
            const auto c = buffer->sbumpc();
            if (c == eof) {
                if (position == 0) {
                    return;
                }
                throw InvalidLength("The stream does not contain enough bytes");
            }
            if (c != '=') {
                DecodeCharacter(static_cast<char>(c), accumulator);
                continue;
            }
            // A single character holds six bits, too few for a byte, so at least two must precede
            // the padding.
            if (position < 2) {
                throw InvalidCharacter("Invalid padding character encountered");
            }
            padding = position;
            break;
        }
        if (padding == 2) {
            // One data byte: the group ends in "==".
            const auto c = buffer->sbumpc();
            if (c == eof) {
                throw InvalidLength("The stream does not contain enough bytes");
            }
            if (c != '=') {
                throw InvalidCharacter("Invalid padding character encountered");
            }
        }
        WriteDecodedBytes(out, padding, accumulator);
        if (padding != kNoPadding) {
            // Padding ends the text: nothing may follow it.
            if (buffer->sgetc() != eof) {
                throw InvalidCharacter("Data after padding character encountered");
            }
            return;
        }
    }
}

// Fills the low six bits, which the caller must have cleared by shifting.
void Base64::DecodeCharacter(const char& c, std::uint32_t& accumulator)
{
    std::uint32_t value;
    if (c >= 'A' && c <= 'Z') {
        value = static_cast<std::uint32_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
        value = static_cast<std::uint32_t>(c - 'a') + 26;
    } else if (c >= '0' && c <= '9') {
        value = static_cast<std::uint32_t>(c - '0') + 52;
    } else if (c == '+') {
        value = 62;
    } else if (c == '/') {
        value = 63;
    } else {
        throw InvalidCharacter("Non-Base64 character detected");
    }
    accumulator |= value;
}

void Base64::WriteDecodedBytes(std::ostream& out, int padding_position, std::uint32_t accumulator)
{
    // With "==" only three shifts were made, so 12 data bits sit above 6 empty ones. "Zg==" gives
    // (25 << 6 | 32) << 6 = 104448, and 104448 >> 10 = 102, which is 'f'.
    if (padding_position == 2) {
        out.put(static_cast<char>((accumulator >> 10) & 0xFF));
        return;
    }
    out.put(static_cast<char>((accumulator >> 16) & 0xFF));
    out.put(static_cast<char>((accumulator >> 8) & 0xFF));
    if (padding_position != 3) {
        out.put(static_cast<char>(accumulator & 0xFF));
    }
}

} // namespace ara::rest::util
