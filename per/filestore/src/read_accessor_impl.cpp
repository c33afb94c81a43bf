#include "read_accessor_impl.h"

#include "log_action.h"

namespace ara::per {

ReadAccessorImpl::ReadAccessorImpl(const std::string& path, OpenMode mode)
    : m_path(path), m_stream(path, to_openmode(mode) | std::ios_base::in)
{}

void ReadAccessorImpl::log(const char* operation) const { log_action("ReadAccessor", m_path, operation, ""); }

std::streampos ReadAccessorImpl::tell()
{
    log("tell");
    return m_stream.tellg();
}

void ReadAccessorImpl::seek(std::streampos position)
{
    log("seek");
    if (m_stream.eof()) {
        return;
    }
    m_stream.seekg(position);
}

void ReadAccessorImpl::seek(std::streamoff offset, SeekDirection direction)
{
    log("seek");
    m_stream.seekg(offset, to_seekdir(direction));
}

std::streamsize ReadAccessorImpl::read(char* buffer, std::streamsize count)
{
    log("read");
    m_stream.read(buffer, count);
    // What actually arrived: all of `count`, fewer when the end of the file
    // stopped the read, none when the stream had already failed.
    return m_stream.gcount();
}

ReadAccessor& ReadAccessorImpl::getline(std::string& line, char delimiter)
{
    log("getline");
    std::getline(m_stream, line, delimiter);
    return *this;
}

ReadAccessor& ReadAccessorImpl::operator>>(std::string& word)
{
    log("operator>>");
    m_stream >> word;
    return *this;
}

} // namespace ara::per
