#include "media_type.h"

#include <cctype>

namespace ara::rest::impl {

std::string BareMediaType(std::string_view value)
{
    value = value.substr(0, value.find(';'));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
        value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
    }
    std::string bare(value);
    for (char& c : bare) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return bare;
}

} // namespace ara::rest::impl
