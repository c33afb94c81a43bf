#ifndef SFW_REST_DATA_UUIDTEXT_H
#define SFW_REST_DATA_UUIDTEXT_H

// A UUID read from text as a whole: 32 hexadecimal digits, plain or grouped
// 8-4-4-4-12 with "-", in either case, and nothing before or after them.
// Poco's own parse stops after the digits it needs and takes any trailing
// text, so "…-555555555555junk" would name the object of the UUID before
// it; every layer that turns a text into an identity reads it here.

#include <Poco/UUID.h>

#include <string>

namespace Wexa {
namespace Data {

// False (and `out` unchanged) for any other text.
bool parseUuidText(const std::string& text, Poco::UUID& out);

}  // namespace Data
}  // namespace Wexa

#endif
