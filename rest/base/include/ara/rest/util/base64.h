#pragma once

// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
// Decoding is strict: a character outside the alphabet, padding in the
// wrong place and anything after the padding are refused.

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace ara::rest::util {

class Base64 {
public:
    class Base64Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    class InvalidLength : public Base64Error {
    public:
        using Base64Error::Base64Error;
    };
    class InvalidCharacter : public Base64Error {
    public:
        using Base64Error::Base64Error;
    };

    static std::string Encode(const std::string& data);
    static void Encode(std::istream& in, std::ostream& out);
    // InvalidLength when the length is no multiple of four, before anything
    // is decoded.
    static std::string Decode(const std::string& text);
    // Writes the bytes of each group as it completes; what was written stays
    // written when a later group fails.
    static void Decode(std::istream& in, std::ostream& out);
    // ORs the 6-bit value of `c` into `accumulator`.
    static void DecodeCharacter(const char& c, std::uint32_t& accumulator);
    // The bytes of one group: three without padding, two with padding at
    // position 3, one with padding at position 2.
    static void WriteDecodedBytes(std::ostream& out, int padding_position, std::uint32_t accumulator);
};

} // namespace ara::rest::util
