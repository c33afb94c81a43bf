#pragma once

// Tests only: a connection to a peer the test plays itself, over one end of
// a socket pair, with the client's read time-out.

#include <unistd.h>

#include <memory>
#include <utility>

#include "stream_socket.h"

namespace mbrt_socket::testing {

class Pair_connector final : public StreamClientConnectorIf {
public:
    Pair_connector(int end, int read_timeout_ms) : m_end(end), m_read_timeout_ms(read_timeout_ms) {}
    ~Pair_connector() override
    {
        if (m_end >= 0) {
            ::close(m_end);
        }
    }
    std::shared_ptr<StreamCommunicatorIf> EstablishConnection() override
    {
        if (m_end < 0) {
            return nullptr;
        }
        return std::make_shared<StreamCommunicator>(std::exchange(m_end, -1), m_read_timeout_ms, "Trickled: ");
    }
    int ReadTimeoutMs() const override { return m_read_timeout_ms; }

private:
    int m_end;
    const int m_read_timeout_ms;
};

} // namespace mbrt_socket::testing
