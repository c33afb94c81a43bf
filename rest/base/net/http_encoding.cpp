/*
 * Answers whether a character code is one of 17 delimiters by indexing a table built at compile
 * time, and throws for a code outside 0 to 254.
 */
#include "ara/rest/net/http_encoding.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ara::rest::net {
namespace {

// Codes 0 to 254: DQUOTE and ( ) , / : ; < = > ? @ [ \ ] { }.
constexpr std::array<bool, 255> make_delimiters()
{
    std::array<bool, 255> table{};
    for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

constexpr std::array<bool, 255> kDelimiters = make_delimiters();

} // namespace

bool HttpEncoding::IsDelimiter(short c)
{
    if (c < 0) {
        throw std::overflow_error("Casting value '" + std::to_string(c) + "' would overflow");
    }
    // The table ends at 254, so at() throws std::out_of_range for 255 and above.
    return kDelimiters.at(static_cast<std::size_t>(c));
}

} // namespace ara::rest::net
