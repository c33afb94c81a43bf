/*
 * Builds the short log context id of a service instance: the service id is hashed by multiply and
 * xor, cut to 18 bits and written as three digits, and the first character of the instance id
 * follows.
 */
#include "nx/service_log_context.h"

#include <cstdint>

namespace nx::service_log_context {

namespace {

// 64 symbols, one per six-bit digit.
char encode_digit(std::uint32_t digit)
{
    if (digit < 10) {
        return static_cast<char>('0' + digit);
    }
    if (digit == 10) {
        return '@';
    }
    if (digit <= 36) {
        return static_cast<char>('A' + (digit - 11));
    }
    if (digit == 37) {
        return '_';
    }
    return static_cast<char>('a' + (digit - 38));
}

} // namespace

std::string get_context_id(const std::string& service, const std::string& instance)
{
    std::uint32_t hash = 5381;
    for (const char c : service) {
        hash = (hash * 33U) ^ static_cast<unsigned char>(c);
    }
    if (!service.empty()) {
        hash &= 0x3FFFFU;
    }
    std::string id = "000";
    // 18 bits (or the unmasked 5381) fit in the three six-bit digits.
    for (std::size_t pos = id.size(); hash != 0 && pos > 0; hash >>= 6) {
        // Filled from the right: the seed 5381 gives digits 5, 20, 1, so "1J5".
        id[--pos] = encode_digit(hash & 63U);
    }
    if (!instance.empty()) {
        id.push_back(instance.front());
    }
    return id;
}

} // namespace nx::service_log_context
