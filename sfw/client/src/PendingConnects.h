#pragma once

// The websocket connects and handshakes in progress of one client library,
// so that its shutdown ends them at once instead of waiting out a service
// that accepts and never answers. A connect polls in short slices and looks
// for the abort between them; a handshake waits in a read that the abort's
// socket shutdown ends.

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace Wexa::Client {

class PendingConnects {
public:
    // One connect, registered while it lives. The constructor connects
    // (within `connectTimeout`) and sets `ioTimeout` on the socket; it throws
    // when the connect fails, times out or is aborted.
    class Connect {
    public:
        Connect(PendingConnects& owner, const Poco::Net::SocketAddress& address, const Poco::Timespan& connectTimeout,
                const Poco::Timespan& ioTimeout);
        ~Connect();
        Connect(const Connect&) = delete;
        Connect& operator=(const Connect&) = delete;
        Poco::Net::StreamSocket& socket() { return m_socket; }
        // Leaves the watch; before anything may close the socket.
        void done();

    private:
        PendingConnects& m_owner;
        Poco::Net::StreamSocket m_socket;
        uint64_t m_id;
    };

    // Shuts down every socket in a connect or handshake and refuses new ones.
    void abortAll();

private:
    uint64_t add(const Poco::Net::StreamSocket& socket);
    void remove(uint64_t id);
    bool aborted();

    std::mutex m_mutex;
    std::map<uint64_t, Poco::Net::StreamSocket> m_sockets;
    uint64_t m_nextId = 1;
    bool m_aborted = false;
};

} // namespace Wexa::Client
