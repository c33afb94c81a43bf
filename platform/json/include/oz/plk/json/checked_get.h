#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace oz::plk::json {

// Whether a number with a fraction or an exponent has a value in the integer
// type T once its part after the point is dropped. T's lowest value is 0 or
// a negative power of two and the first whole number past its highest a
// positive one, both exact as doubles; NaN and the infinities have none.
template <typename T>
bool holds(double number) noexcept
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double past_highest = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    const double whole = std::trunc(number);
    return whole >= lowest && whole < past_highest;
}

namespace detail {

template <typename T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename T>
struct Integer_list : std::false_type {};

template <typename T, typename Allocator>
struct Integer_list<std::vector<T, Allocator>> : std::bool_constant<is_integer_v<T>> {};

template <typename T>
void check(const nlohmann::json& value, std::string_view field)
{
    const bool beyond = value.is_number_float()      ? !holds<T>(value.get<double>())
                        : value.is_number_unsigned() ? !std::in_range<T>(value.get<std::uint64_t>())
                        : value.is_number_integer()  ? !std::in_range<T>(value.get<std::int64_t>())
                                                     : false;
    if (beyond) {
        throw nlohmann::json::out_of_range::create(
            406, "number out of range for " + std::string(field) + ": " + value.dump(), &value);
    }
}

} // namespace detail

// The configuration field `field` as the JSON library's value.get<T>() reads
// it, except for a number beyond the range of an integer T: an integer
// (70000 for 16 bits, -1 for an unsigned field), which the library would
// narrow to another value, or a number with a fraction or an exponent
// (1e30 for 64 bits, 256.5 for 8), whose conversion is undefined. Those
// raise the library's out_of_range error (406) "number out of range for
// <field>: <number>", as the library does for a number too large to parse.
// Otherwise as the library: a fraction within the range drops its part
// after the point, another JSON type raises its type_error. A list of
// integers (std::vector) checks each element, named "<field>[<index>]";
// any other T is read unchecked.
template <typename T>
T checked_get(const nlohmann::json& value, std::string_view field)
{
    if constexpr (detail::is_integer_v<T>) {
        detail::check<T>(value, field);
    } else if constexpr (detail::Integer_list<T>::value) {
        if (value.is_array()) {
            for (std::size_t index = 0; index < value.size(); ++index) {
                detail::check<typename T::value_type>(value[index],
                                                      std::string(field) + "[" + std::to_string(index) + "]");
            }
        }
    }
    return value.get<T>();
}

// The member `key` of `object` by checked_get, named by its key; a missing
// member or an object that is none raises the library's error of at().
template <typename T>
T checked_at(const nlohmann::json& object, const std::string& key)
{
    return checked_get<T>(object.at(key), key);
}

} // namespace oz::plk::json
