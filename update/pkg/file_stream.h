#pragma once

// First stage of the transfer chain: the raw package bytes go to the
// verifier, which writes verified payload blocks into the gzip stage.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "pkg/package_verifier.h"
#include "pkg/stream_buffer.h"

namespace ara::ucm::io {

class File_inflating_streambuf final : public Stream_buffer {
public:
    File_inflating_streambuf(std::ostream& next, std::uint32_t expected_size, const std::string& public_key_path)
        : next(next), verifier(expected_size, public_key_path)
    {}

    const pkg::Package_verifier& get_verifier() const { return verifier; }

protected:
    std::int32_t process(const std::uint8_t* data, std::size_t length) override;

private:
    std::ostream& next;
    pkg::Package_verifier verifier;
};

class File_inflating_ostream final : public std::ostream {
public:
    File_inflating_ostream(std::ostream& next, std::uint32_t expected_size, const std::string& public_key_path)
        : std::ostream(nullptr), buffer(next, expected_size, public_key_path)
    {
        rdbuf(&buffer);
    }

    const pkg::Package_verifier& get_verifier() const { return buffer.get_verifier(); }

private:
    File_inflating_streambuf buffer;
};

} // namespace ara::ucm::io
