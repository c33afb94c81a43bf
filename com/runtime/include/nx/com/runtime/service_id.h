#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace nx::com::runtime {

// Identifier of a service interface; compares and hashes as its text.
class Service_id {
public:
    Service_id() = default;
    Service_id(std::string text) : text_(std::move(text)) {}
    Service_id(const char* text) : text_(text) {}

    const std::string& to_string() const noexcept { return text_; }

    friend bool operator==(const Service_id&, const Service_id&) = default;
    friend std::strong_ordering operator<=>(const Service_id&, const Service_id&) = default;

private:
    std::string text_;
};

} // namespace nx::com::runtime

template <>
struct std::hash<nx::com::runtime::Service_id> {
    std::size_t operator()(const nx::com::runtime::Service_id& id) const noexcept
    {
        return std::hash<std::string>{}(id.to_string());
    }
};
