#pragma once

#include <cstdint>
#include <ios>

namespace ara::per {

// Stream state and positioning shared by every file accessor.
class BasicOperations {
public:
    // Combinable open flags; each maps to one standard open mode.
    enum class OpenMode : std::uint8_t {
        append = 0x01, // app
        binary = 0x02, // binary
        in = 0x04, // in
        out = 0x08, // out
        truncate = 0x10, // trunc
        at_end = 0x20, // ate
    };

    // Note the numbering: end before current, unlike the standard's.
    enum class SeekDirection : std::uint8_t {
        beginning = 0,
        end = 1,
        current = 2,
    };

    virtual ~BasicOperations();

    // Byte offset from the beginning of the file.
    virtual std::streampos tell() = 0;
    // Absolute position from the beginning.
    virtual void seek(std::streampos position) = 0;
    virtual void seek(std::streamoff offset, SeekDirection direction) = 0;
    virtual bool good() const = 0;
    virtual bool eof() const = 0;
    virtual bool fail() const = 0;
    virtual bool bad() const = 0;
    virtual bool operator!() const = 0;
    virtual explicit operator bool() const = 0;
    virtual void clear() = 0;
};

BasicOperations::OpenMode operator|(BasicOperations::OpenMode left, BasicOperations::OpenMode right);
BasicOperations::OpenMode operator&(BasicOperations::OpenMode left, BasicOperations::OpenMode right);

// Standard open mode of exactly one flag; std::out_of_range otherwise.
std::ios_base::openmode convert_openmode(BasicOperations::OpenMode mode);
// Standard open mode of any combination; bits outside the six are ignored.
std::ios_base::openmode to_openmode(BasicOperations::OpenMode mode);
// std::out_of_range for a direction above 2.
std::ios_base::seekdir to_seekdir(BasicOperations::SeekDirection direction);

} // namespace ara::per
