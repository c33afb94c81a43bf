#include "PendingConnects.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>

namespace Wexa::Client {

namespace {

// How often a connect in progress looks for an abort.
const Poco::Timespan connectSlice(0, 50 * 1000);

} // namespace

PendingConnects::Connect::Connect(PendingConnects& owner, const Poco::Net::SocketAddress& address,
                                  const Poco::Timespan& connectTimeout, const Poco::Timespan& ioTimeout)
    : m_owner(owner), m_socket(address.family()), m_id(owner.add(m_socket))
{
    try {
        const Poco::Timestamp started;
        m_socket.connectNB(address);
        while (!m_socket.poll(connectSlice, Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR)) {
            if (m_owner.aborted()) {
                throw Poco::Net::ConnectionAbortedException(address.toString());
            }
            if (started.isElapsed(connectTimeout.totalMicroseconds())) {
                throw Poco::TimeoutException("connect to " + address.toString());
            }
        }
        if (const int error = m_socket.impl()->socketError(); error != 0) {
            throw Poco::Net::ConnectionRefusedException(address.toString(), error);
        }
        if (m_owner.aborted()) {
            throw Poco::Net::ConnectionAbortedException(address.toString());
        }
        m_socket.setBlocking(true);
        m_socket.setSendTimeout(ioTimeout);
        m_socket.setReceiveTimeout(ioTimeout);
    } catch (...) {
        m_owner.remove(m_id);
        throw;
    }
}

PendingConnects::Connect::~Connect()
{
    done();
}

void PendingConnects::Connect::done()
{
    m_owner.remove(m_id);
}

uint64_t PendingConnects::add(const Poco::Net::StreamSocket& socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aborted) {
        throw Poco::Net::ConnectionAbortedException("the client library is shutting down");
    }
    const uint64_t id = m_nextId++;
    m_sockets.emplace(id, socket);
    return id;
}

void PendingConnects::remove(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(id);
}

bool PendingConnects::aborted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aborted;
}

void PendingConnects::abortAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
    // Under the lock: a connect leaves the map (and may close its socket)
    // only after this.
    for (auto& [id, socket] : m_sockets) {
        try {
            socket.shutdown();
        } catch (...) {
            // Not connected yet: the connect sees the abort in its next slice.
        }
    }
}

} // namespace Wexa::Client
