#ifndef SFW_REST_COMMAND_TEXTPARSE_H
#define SFW_REST_COMMAND_TEXTPARSE_H

// The number and id forms a query accepts, decided here rather than by the
// leniencies of one version of the parsing library: a number is an optional
// sign, then a digit, then digits and "," thousands separators, nothing
// around it; an id is a UUID of 32 hexadecimal digits, plain or grouped
// 8-4-4-4-12 with "-", in either case, nothing after it.

#include <cstdint>
#include <string>

namespace sfw_rest {

bool parseQueryInteger(const std::string& text, int64_t& value);
bool isUuidText(const std::string& text);

}  // namespace sfw_rest

#endif
