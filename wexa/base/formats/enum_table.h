#pragma once

// The text of an enumerator from a format's constant table of (value, text)
// pairs. The lookup map is built on the first call, once and thread-safely
// (a function-local static of the caller), from the default allocator, and
// is only read afterwards.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ara/rest/allocator.h"

namespace wexa::format::detail {

template <typename Enum>
class Enum_table {
public:
    using Entry = std::pair<Enum, const char*>;

    template <std::size_t N>
    explicit Enum_table(const Entry (&entries)[N])
        : m_texts(std::less<Enum>(), ara::rest::StdAllocator<std::pair<const Enum, std::string>>(
                                         ara::rest::GetDefaultAllocator()))
    {
        for (const auto& [value, text] : entries) {
            // The first entry of a value stands.
            m_texts.emplace(value, text);
        }
    }

    std::optional<std::string> Find(Enum value) const
    {
        const auto found = m_texts.find(value);
        if (found == m_texts.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    // The text, or the value's unsigned decimal digits.
    std::string TextOrNumber(Enum value) const
    {
        if (auto text = Find(value)) {
            return *text;
        }
        return std::to_string(static_cast<std::make_unsigned_t<std::underlying_type_t<Enum>>>(value));
    }

private:
    std::map<Enum, std::string, std::less<Enum>, ara::rest::StdAllocator<std::pair<const Enum, std::string>>> m_texts;
};

} // namespace wexa::format::detail
