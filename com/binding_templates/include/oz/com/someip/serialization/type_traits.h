#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace oz::com::someip::serialization {

// Integers and enumerations: written as their bytes in the configured order.
// `bool` is not one of them (it has its own one-byte rule).
template <typename T>
inline constexpr bool is_basic_non_bool_type_v =
    (std::is_integral_v<T> && !std::is_same_v<std::remove_cv_t<T>, bool>) || std::is_enum_v<T>;

// Basic values of one byte: their wire image is their memory image, so a
// sequence of them can be copied in one go.
template <typename T>
inline constexpr bool is_byte_like_v = is_basic_non_bool_type_v<T> && sizeof(T) == 1;

// A generated structure names its members, in declaration order, through a
// static member template that returns a tuple of references and accepts the
// structure as const and as mutable:
//
//     struct Point {
//         std::uint16_t x;
//         std::uint16_t y;
//         template <typename Self>
//         static auto someip_members(Self& self) { return std::tie(self.x, self.y); }
//     };
template <typename T>
concept Structure = std::is_class_v<T> && requires(T& value, const T& constant)
{
    T::someip_members(value);
    T::someip_members(constant);
};

// The members of a structure as a tuple of references (const for a const
// structure).
template <typename T>
requires Structure<std::remove_const_t<T>>
auto members_of(T& value) { return std::remove_const_t<T>::someip_members(value); }

} // namespace oz::com::someip::serialization
