#include <unistd.h>

#include <exception>

#include "connections.h"

namespace ara::exec {

Connection_base::Connection_base(int fd) : m_fd(fd), m_accepted_ms(current_timestamp_ms()) {}

Connection_base::~Connection_base() { ::close(m_fd); }

std::vector<std::string> Connection_base::read_batch()
{
    io::Io_wrapper io;
    auto texts = m_reader.read(m_fd, io);
    m_opened = m_opened || !texts.empty();
    return texts;
}

bool Connection_base::send(const std::string& text)
{
    if (!m_unwritable.empty()) {
        return false;
    }
    try {
        write_message(m_fd, text);
        return true;
    } catch (const std::exception& e) {
        m_unwritable = e.what();
        return false;
    }
}

} // namespace ara::exec
