/*
 * Reads and writes one file through a single std::fstream with one position shared by both
 * directions. Each transfer first moves the stream to m_position and afterwards stores where the
 * stream ended, so a write continues where a read stopped. An absolute seek only changes the
 * stored value; the stream follows on the next operation.
 */
#include "read_write_accessor_impl.h"

#include "file_sync.h"
#include "log_action.h"

namespace ara::per {

namespace {

// This is the value tellg() and tellp() return on a failed stream, so it can end up in m_position
// after any failed operation.
const std::streampos unknown_position(-1);

} // namespace

ReadWriteAccessorImpl::ReadWriteAccessorImpl(const std::string& path, OpenMode mode)
    : m_path(path), m_stream(path, to_openmode(mode))
{
    m_position = m_stream.tellg();
}

void ReadWriteAccessorImpl::log(const char* operation) const { log_action("ReadWriteAccessor", m_path, operation, ""); }

// File streams need a positioning call when switching between reading and writing, and this seek
// provides it as well.
void ReadWriteAccessorImpl::to_shared_position_for_reading() { m_stream.seekg(m_position); }

void ReadWriteAccessorImpl::to_shared_position_for_writing() { m_stream.seekp(m_position); }

std::streampos ReadWriteAccessorImpl::tell()
{
    log("tell");
    if (!m_stream.eof() && m_position != unknown_position) {
        return m_position;
    }
    // At the end of the file or with an unknown position the answer is the file size, for example
    // 8 after reading past 8 characters. A separate stream opened at the end supplies it without
    // disturbing m_stream.
    std::ifstream file(m_path, std::ios_base::in | std::ios_base::binary | std::ios_base::ate);
    if (!file.is_open()) {
        return m_position;
    }
    return file.tellg();
}

void ReadWriteAccessorImpl::seek(std::streampos position)
{
    log("seek");
    m_position = position;
}

void ReadWriteAccessorImpl::seek(std::streamoff offset, SeekDirection direction)
{
    log("seek");
    // Converted before the stream moves, so an invalid direction throws with the position
    // unchanged.
    const auto standard_direction = to_seekdir(direction);
    // Needed for relative seeks: a stored position of 5 and an offset of -2 from current must give
    // 3, wherever the stream itself stands.
    to_shared_position_for_writing();
    m_stream.seekp(offset, standard_direction);
    m_position = m_stream.tellp();
}

std::streamsize ReadWriteAccessorImpl::read(char* buffer, std::streamsize count)
{
    log("read");
    to_shared_position_for_reading();
    m_stream.read(buffer, count);
    m_position = m_stream.tellg();
    // Counted from the stream, not from the position: after a failed read
    // the position is unknown (-1) and a difference would be meaningless.
    return m_stream.gcount();
}

ReadAccessor& ReadWriteAccessorImpl::getline(std::string& line, char delimiter)
{
    log("getline");
    to_shared_position_for_reading();
    std::getline(m_stream, line, delimiter);
    m_position = m_stream.tellg();
    return *this;
}

ReadAccessor& ReadWriteAccessorImpl::operator>>(std::string& word)
{
    log("operator>>");
    to_shared_position_for_reading();
    m_stream >> word;
    m_position = m_stream.tellg();
    return *this;
}

void ReadWriteAccessorImpl::fsync()
{
    log("fsync");
    // The sync uses its own descriptor and covers only data that has left the stream buffer, so
    // flushing must come first.
    flush();
    sync_file_data(m_path);
}

std::streamsize ReadWriteAccessorImpl::write(const char* data, std::streamsize count)
{
    log("write");
    to_shared_position_for_writing();
    m_stream.write(data, count);
    m_position = m_stream.tellp();
    // As for the plain writer: every character or a failure.
    if (m_stream.fail() || m_stream.bad()) {
        return 0;
    }
    return count;
}

WriteAccessor& ReadWriteAccessorImpl::operator<<(const std::string& text)
{
    log("operator<<");
    to_shared_position_for_writing();
    m_stream << text;
    m_position = m_stream.tellp();
    return *this;
}

WriteAccessor& ReadWriteAccessorImpl::operator<<(Manipulator manipulator)
{
    log("operator<<");
    // The function receives this accessor as a WriteAccessor, so its own writes and flushes come
    // back through the overrides here.
    return manipulator(*this);
}

WriteAccessor& ReadWriteAccessorImpl::flush()
{
    log("flush");
    to_shared_position_for_writing();
    m_stream.flush();
    m_position = m_stream.tellp();
    return *this;
}

} // namespace ara::per
