/*
 * Common part of the client connections: owns the descriptor, reads whole messages and writes
 * answers, remembering the first write that failed.
 */
#include <unistd.h>

#include <exception>

#include "application_instance.h"
#include "connections.h"
#include "oz/plk/peers/hung_up.h"

namespace ara::exec {

Connection_base::Connection_base(int fd) : m_fd(fd), m_accepted_ms(current_timestamp_ms()) {}

Connection_base::~Connection_base() { ::close(m_fd); }

bool Connection_base::hung_up(int fd) { return oz::plk::peers::hung_up(fd); }

std::vector<std::string> Connection_base::read_batch()
{
    io::Io_wrapper io;
    auto texts = m_reader.read(m_fd, io);
    // Bytes of an unfinished message do not count as opening the connection.
    if (!texts.empty()) {
        m_opened = true;
        m_place.touch();
    }
    return texts;
}

bool Connection_base::send(const std::string& text)
{
    // A failed write may have left part of a frame on the socket, so nothing more is written after
    // it.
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

bool Application_client_connection::in_use() const
{
    // Only a connection that reports for its instance keeps one.
    return m_application_instance != nullptr;
}

} // namespace ara::exec
