/*
 * Writes header fields as log lines, asking for each name, by a lookup in a short fixed list,
 * whether its value may be shown.
 */
#include "http/masked_fields.h"

#include <array>
#include <string_view>

#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {

bool IsCredentialField(const std::string& name)
{
    static constexpr std::array<std::string_view, 4> kCredentials = {"Authorization", "Proxy-Authorization", "Cookie",
                                                                      "Set-Cookie"};
    for (auto credential : kCredentials) {
        // Comparing the lengths first rules out most names cheaply and keeps a longer name such as
        // "Cookie2" from matching "Cookie".
        if (name.size() == credential.size() && util::StringUtil::CiCompare(name, credential)) {
            return true;
        }
    }
    return false;
}

std::string MaskedFields(const Header& header)
{
    std::string text;
    for (const auto& [name, value] : header.GetFields()) {
        text += name;
        text += ": ";
        text += IsCredentialField(name) ? std::string("***") : value;
        text += "\n";
    }
    return text;
}

} // namespace ara::rest::impl
