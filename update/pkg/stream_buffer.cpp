#include "pkg/stream_buffer.h"

namespace ara::ucm::io {

Stream_buffer::Stream_buffer()
{
    setp(output.data(), output.data() + capacity - 1);
    setg(input.data() + 4, input.data() + 4, input.data() + 4);
}

bool Stream_buffer::hand_on()
{
    if (failed) {
        return false;
    }
    const auto length = static_cast<std::size_t>(pptr() - pbase());
    // The stage gets a copy: it may write into the next stage, whose buffer
    // is a different one, but nothing it does may change what it was given.
    std::array<std::uint8_t, capacity> copy{};
    for (std::size_t i = 0; i < length; ++i) {
        copy[i] = static_cast<std::uint8_t>(output[i]);
    }
    failed = true;
    if (process(copy.data(), length) != static_cast<std::int32_t>(length)) {
        return false;
    }
    failed = false;
    setp(output.data(), output.data() + capacity - 1);
    return true;
}

Stream_buffer::int_type Stream_buffer::overflow(int_type character)
{
    const bool is_eof = traits_type::eq_int_type(character, traits_type::eof());
    if (failed) {
        return traits_type::eof();
    }
    if (!is_eof) {
        // The put area ends one byte early, so this byte always fits.
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    if (!hand_on()) {
        return traits_type::eof();
    }
    return is_eof ? traits_type::not_eof(character) : character;
}

int Stream_buffer::sync()
{
    return hand_on() ? 0 : -1;
}

} // namespace ara::ucm::io
