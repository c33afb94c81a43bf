#pragma once

// Third stage of the transfer chain: the inflated archive, cut into 512-byte
// blocks for the tar state machine, which it owns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "pkg/stream_buffer.h"
#include "pkg/tar_inflater.h"

namespace ara::ucm::io {

class Tar_inflating_streambuf final : public Stream_buffer {
public:
    explicit Tar_inflating_streambuf(std::unique_ptr<pkg::Tar_inflater> tar) : inflater(std::move(tar)) {}
    const pkg::Tar_inflater& get_inflater() const { return *inflater; }

protected:
    // Consumes whole blocks only: a rest that is not a whole block (possible
    // only at the final flush) fails the stage.
    std::int32_t process(const std::uint8_t* data, std::size_t length) override;

private:
    std::unique_ptr<pkg::Tar_inflater> inflater;
};

class Tar_inflating_ostream final : public std::ostream {
public:
    explicit Tar_inflating_ostream(std::unique_ptr<pkg::Tar_inflater> tar)
        : std::ostream(nullptr), buffer(std::move(tar))
    {
        rdbuf(&buffer);
    }

    bool is_at_end() const { return buffer.get_inflater().is_at_end(); }

private:
    Tar_inflating_streambuf buffer;
};

} // namespace ara::ucm::io
