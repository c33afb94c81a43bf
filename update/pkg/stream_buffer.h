#pragma once

// The output-only stream buffer under each stage of the transfer chain. It
// collects 1024 bytes and hands them to the stage's `process` in one call;
// the last byte of the array is kept free for the character that overflow
// brings, so a full buffer always passes on exactly 1024 bytes.
//
// A stage that consumes less than it was given, or throws, makes overflow or
// sync fail; the standard output stream above then enters its bad state and
// ignores further output. That bad state is how a failure anywhere in the
// chain reaches the session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace ara::ucm::io {

class Stream_buffer : public std::streambuf {
public:
    static constexpr std::size_t capacity = 1024;

    Stream_buffer();
    Stream_buffer(const Stream_buffer&) = delete;
    Stream_buffer& operator=(const Stream_buffer&) = delete;

protected:
    // Consumes `length` (at most `capacity`) bytes; anything but `length`
    // counts as a failure. May throw.
    virtual std::int32_t process(const std::uint8_t* data, std::size_t length) = 0;

    int_type overflow(int_type character) override;
    int sync() override;

private:
    bool hand_on();

    // Set by the first failed hand-on: the kept bytes are never handed on a
    // second time, so a stage never sees the same bytes twice.
    bool failed = false;

    std::array<char, capacity> output{};
    // Never filled: the buffer is for output only. Its get area starts four
    // bytes in, leaving room for a putback that never comes.
    std::array<char, capacity> input{};
};

} // namespace ara::ucm::io
