#include <unistd.h>

#include "connections.h"

namespace ara::exec {

Connection_base::~Connection_base() { ::close(m_fd); }

std::vector<std::string> Connection_base::read_batch()
{
    io::Io_wrapper io;
    return m_reader.read(m_fd, io);
}

} // namespace ara::exec
