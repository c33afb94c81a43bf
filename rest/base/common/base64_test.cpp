/*
 * Checks the string and stream forms of the Base64 coder against known vectors, binary data,
 * malformed text and streams cut short. Error cases compare the message as well as the exception
 * type, since the same type is thrown for several reasons.
 */
#include "ara/rest/util/base64.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ara::rest::util {
namespace {

// Gives the message of the expected error, or "decoded" when nothing is thrown. An exception of an
// unrelated type is not caught here and fails the calling test.
template <typename Error>
std::string failure(const std::string& text)
{
    try {
        Base64::Decode(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "decoded";
}

// RFC 4648 section 10.
TEST(Rest_base64, test_vectors_of_rfc_4648)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // Lengths 0 to 6 meet each remainder modulo three at least twice, so no padding, "=" and "=="
    // all occur.
    for (const auto& [data, text] : vectors) {
        EXPECT_EQ(Base64::Encode(data), text) << data;
        EXPECT_EQ(Base64::Decode(text), data) << text;
        std::istringstream in(data);
        std::ostringstream out;
        Base64::Encode(in, out);
        EXPECT_EQ(out.str(), text) << data;
        std::istringstream encoded(text);
        std::ostringstream decoded;
        Base64::Decode(encoded, decoded);
        EXPECT_EQ(decoded.str(), data) << text;
    }
}

TEST(Rest_base64, every_byte_value_round_trips)
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    // 255 >> 2 = 63 is '/', and (255 & 3) << 4 = 48 is 'w'.
    EXPECT_EQ(Base64::Encode(std::string(1, '\xFF')), "/w==");
    // 37 leaves remainder 1 modulo three, so the lengths 0, 37, 74 up to 222 pass through all
    // padding forms.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const std::string data = all.substr(all.size() - length);
        EXPECT_EQ(Base64::Decode(Base64::Encode(data)), data);
    }
}

TEST(Rest_base64, refuses_malformed_text)
{
    EXPECT_EQ(failure<Base64::InvalidLength>("Zg="), "Invalid Base64 String, length is not divisible by four");
    // These lengths are multiples of four, so the text gets past the length check and fails on a
    // character.
    for (const char* bad : {"Zm 9", "Zm\n9", "Zm-9", "Zm9v\r\n=="}) {
        EXPECT_EQ(failure<Base64::InvalidCharacter>(bad), "Non-Base64 character detected") << bad;
    }
    for (const char* bad : {"=Zm9", "Z=m9", "Zg=A"}) {
        EXPECT_EQ(failure<Base64::InvalidCharacter>(bad), "Invalid padding character encountered") << bad;
    }
    // Padding ends the text: a further group is refused, not dropped.
    for (const char* bad : {"Zg==Zm9v", "Zm8=Zm9v", "Zg==Zg=="}) {
        EXPECT_EQ(failure<Base64::InvalidCharacter>(bad), "Data after padding character encountered") << bad;
    }
    EXPECT_THROW(Base64::Decode("Zm9v!!!!"), Base64::Base64Error);
}

TEST(Rest_base64, a_stream_ending_inside_a_group_is_too_short)
{
    // The stream form cannot check the length beforehand; "Zg=" fails only when the second '=' is
    // looked for.
    for (const char* cut : {"Z", "Zm", "Zm9", "Zm9vY", "Zg="}) {
        std::istringstream in(cut);
        std::ostringstream out;
        try {
            Base64::Decode(in, out);
            ADD_FAILURE() << cut;
        } catch (const Base64::InvalidLength& e) {
            EXPECT_STREQ(e.what(), "The stream does not contain enough bytes") << cut;
        }
    }
    std::istringstream partial("Zm9vY");
    std::ostringstream written;
    EXPECT_THROW(Base64::Decode(partial, written), Base64::InvalidLength);
    // "Zm9v" was complete and already written when the lone "Y" failed.
    EXPECT_EQ(written.str(), "foo");
}

} // namespace
} // namespace ara::rest::util
