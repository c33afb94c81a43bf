#include "write_accessor_impl.h"

#include "file_sync.h"
#include "log_action.h"

namespace ara::per {

WriteAccessorImpl::WriteAccessorImpl(const std::string& path, OpenMode mode)
    : m_path(path), m_stream(path, to_openmode(mode) | std::ios_base::out)
{}

void WriteAccessorImpl::log(const char* operation) const { log_action("WriteAccessor", m_path, operation, ""); }

std::streampos WriteAccessorImpl::tell()
{
    log("tell");
    return m_stream.tellp();
}

void WriteAccessorImpl::seek(std::streampos position)
{
    log("seek");
    m_stream.seekp(position);
}

void WriteAccessorImpl::seek(std::streamoff offset, SeekDirection direction)
{
    log("seek");
    m_stream.seekp(offset, to_seekdir(direction));
}

void WriteAccessorImpl::fsync()
{
    log("fsync");
    flush();
    sync_file_data(m_path);
}

std::streamsize WriteAccessorImpl::write(const char* data, std::streamsize count)
{
    log("write");
    m_stream.write(data, count);
    // A stream write either takes every character or fails. The count is
    // not taken from the position, which in append mode jumps to the end of
    // the existing content on the first write.
    if (m_stream.fail() || m_stream.bad()) {
        return 0;
    }
    return count;
}

WriteAccessor& WriteAccessorImpl::operator<<(const std::string& text)
{
    log("operator<<");
    m_stream << text;
    return *this;
}

WriteAccessor& WriteAccessorImpl::operator<<(Manipulator manipulator)
{
    log("operator<<");
    return manipulator(*this);
}

WriteAccessor& WriteAccessorImpl::flush()
{
    log("flush");
    m_stream.flush();
    return *this;
}

} // namespace ara::per
