#pragma once

// The stored record format of everything the diagnostic manager persists:
// fields written one after another, big-endian, without header, type tags or
// alignment; containers carry a 2-byte element count (at most 65535). A
// reader reads the fields in the order and with the types they were written.
// Records written by one build must read back in the next: the bytes are a
// file format.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace oz::dm::foundation::serialize {

// A vector of fixed length: written without a count, read as exactly
// `count` elements.
template <typename T>
struct Custom_vector {
    // Left alone by Serialized_data; the event manager marks its data
    // elements with it.
    std::uint8_t kind = 0;
    std::size_t count = 0;
    std::vector<T> data;
};

class Serialized_data {
public:
    void serialize(bool value);
    void serialize(std::uint8_t value);
    void serialize(std::int8_t value);
    void serialize(std::uint16_t value);
    void serialize(std::uint32_t value);
    // More than 65535 elements: a count of 0 is written, `error` is set and
    // std::out_of_range is thrown.
    void serialize(const std::vector<std::uint8_t>& value);
    void serialize(const std::vector<std::uint16_t>& value);
    void serialize(const std::vector<std::uint32_t>& value);
    void serialize(const std::list<std::uint32_t>& value);
    void serialize(const Custom_vector<std::uint8_t>& value);
    void serialize(const Custom_vector<std::uint16_t>& value);
    void serialize(const Custom_vector<std::uint32_t>& value);

    // Each read throws std::out_of_range when the record holds too few
    // bytes; containers are appended to, not cleared.
    void deserialize(bool& value);
    void deserialize(std::uint8_t& value);
    void deserialize(std::int8_t& value);
    void deserialize(std::uint16_t& value);
    void deserialize(std::uint32_t& value);
    void deserialize(std::vector<std::uint8_t>& value);
    void deserialize(std::vector<std::uint16_t>& value);
    void deserialize(std::vector<std::uint32_t>& value);
    void deserialize(std::list<std::uint32_t>& value);
    void deserialize(Custom_vector<std::uint8_t>& value);
    void deserialize(Custom_vector<std::uint16_t>& value);
    void deserialize(Custom_vector<std::uint32_t>& value);

    std::size_t read_position = 0;
    std::vector<std::uint8_t> data;
    // Set by a failed container write and by users that mark the record as
    // unusable; never cleared here.
    bool error = false;

private:
    template <typename Container>
    void serialize(const Container& value, const char* message);
};

} // namespace oz::dm::foundation::serialize
