#pragma once

// Trace records of the bindings: one line of compact JSON per record,
// {"1_incident": record, "2_data": typed values}. Nothing is built unless the
// logger is enabled at the record's level, and emitting never throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "oz/com/log/generic_logger.h"
#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::cpp_binding::trace {

inline constexpr std::uint8_t level_fatal = 1;
inline constexpr std::uint8_t level_error = 2;
inline constexpr std::uint8_t level_warn = 3;
inline constexpr std::uint8_t level_info = 4;
inline constexpr std::uint8_t level_debug = 5;
inline constexpr std::uint8_t level_verbose = 6;

class Message;

// The "2_data" object of a message; members are keyed "<n>_<type>" with n
// counting from 1 per object.
class Data {
public:
    void add_unsigned(const char* type, std::uint64_t value);
    void add_signed(const char* type, std::int64_t value);
    void add_bool(bool value);
    void add_string(const std::string& value);
    void add_bytes(const char* type, const std::uint8_t* data, std::size_t size);
    void add_map(const std::map<std::string, std::string>& value);
    // Opens a nested "generated_type" object; the adds until close go into it.
    void open_structure();
    void close_structure();
    // One "Service_handle" record per (service id, instance id), under 1_vector.
    void add_service_handles(const std::vector<std::pair<std::string, std::string>>& handles);

private:
    friend class Message;
    explicit Data(Message& message) noexcept : m_message(message) {}
    Message& m_message;
};

class Message {
public:
    explicit Message(const char* kind);
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // "2_service_id": {"1_id":"Service_id","string":name}, or with the key
    // "2_char const*" in the C-string form.
    Message& service_id(const std::string& name, bool c_string_form = false);
    // {"1_id":"Instance_id","2_string":id} under `key`.
    Message& instance_id(const std::string& id, const char* key = "3_instance_id");
    Message& number(const char* key, std::uint64_t value);
    Message& text(const char* key, const std::string& value);
    Data& data();

    // Compact JSON; the dump's failure text when a string is not valid UTF-8.
    std::string render() const;

private:
    friend class Data;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Data m_data;
};

// Whether a record of `level` would be written; false when asking fails.
inline bool enabled(const oz::com::log::Generic_logger& logger, std::uint8_t level) noexcept
{
    try {
        return logger.is_enabled(level);
    } catch (...) {
        return false;
    }
}

// Builds and writes one record when `level` is enabled. A failure while
// building leaves the text empty (the target drops it); nothing is thrown.
template <typename Fill>
void emit(const oz::com::log::Generic_logger& logger, std::uint8_t level, const char* kind, Fill&& fill) noexcept
{
    if (!enabled(logger, level)) {
        return;
    }
    std::string text;
    try {
        Message message(kind);
        fill(message);
        text = message.render();
    } catch (...) {
        text.clear();
    }
    try {
        logger.log(text, level);
    } catch (...) {}
}

// The common identity of most records: "2_service_id", "3_instance_id".
inline auto ids(const std::string& service, const std::string& instance)
{
    return [&service, &instance](Message& m) { m.service_id(service).instance_id(instance); };
}

namespace detail {
template <typename T>
inline constexpr bool is_byte_v = std::is_integral_v<T> && sizeof(T) == 1 && !std::is_same_v<T, bool>;
template <typename T>
struct is_byte_vector : std::false_type {};
template <typename T, typename A>
struct is_byte_vector<std::vector<T, A>> : std::bool_constant<is_byte_v<T>> {};
template <typename T>
struct is_byte_array : std::false_type {};
template <typename T, std::size_t N>
struct is_byte_array<std::array<T, N>> : std::bool_constant<is_byte_v<T>> {};
} // namespace detail

// Adds one typed value under the next key of `data`.
template <typename T>
void add_trace_data(Data& data, const T& value)
{
    using oz::com::someip::serialization::Structure;
    if constexpr (std::is_same_v<T, bool>) {
        data.add_bool(value);
    } else if constexpr (std::is_enum_v<T>) {
        data.add_signed("enum", static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        data.add_unsigned(sizeof(T) == 1       ? "uint8"
                              : sizeof(T) == 2 ? "uint16"
                              : sizeof(T) == 4 ? "uint32"
                                               : "uint64",
                          value);
    } else if constexpr (std::is_integral_v<T>) {
        data.add_signed(sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64", value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        data.add_string(value);
    } else if constexpr (detail::is_byte_vector<T>::value) {
        data.add_bytes("vector", reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    } else if constexpr (detail::is_byte_array<T>::value) {
        data.add_bytes("array", reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        data.add_map(value);
    } else if constexpr (Structure<T>) {
        data.open_structure();
        std::apply([&data](const auto&... members) { (add_trace_data(data, members), ...); }, T::someip_members(value));
        data.close_structure();
    } else {
        data.add_string("undefined_type");
    }
}

template <typename... T>
void add_trace_values(Data& data, const T&... values)
{
    (add_trace_data(data, values), ...);
}

} // namespace oz::com::cpp_binding::trace
