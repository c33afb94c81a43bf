#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace nx::com::runtime {

// Identifier of one instance of a service; compares and hashes as its text.
// The wildcard "*" has a meaning only for the finders that test for it;
// comparison treats it as plain text.
class Instance_id {
public:
    static const char* const Any; // "*"
    static const char* const any; // "*"
    static const char* const none; // ""

    Instance_id() = default;
    Instance_id(std::string text) : text_(std::move(text)) {}
    Instance_id(const char* text) : text_(text) {}

    const std::string& to_string() const noexcept { return text_; }

    friend bool operator==(const Instance_id&, const Instance_id&) = default;
    friend std::strong_ordering operator<=>(const Instance_id&, const Instance_id&) = default;

private:
    std::string text_;
};

} // namespace nx::com::runtime

template <>
struct std::hash<nx::com::runtime::Instance_id> {
    std::size_t operator()(const nx::com::runtime::Instance_id& id) const noexcept
    {
        return std::hash<std::string>{}(id.to_string());
    }
};
