// A server session after its handshake, fed what a peer may send: either
// raw bytes (records of any shape) or plaintext that a real client
// encrypts, cut into records of fuzzed sizes and read back in fuzzed
// pieces. The session never hands out more than arrived, never hangs on the
// end of the stream, and what a client encrypted comes out byte-exact.
//
// Input: byte 0 selects the mode (bit 0: raw or encrypted; bit 1: read the
// way the websocket reactor does, without waiting), byte 1 the read size,
// the rest is the payload.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/credentials_manager.h>
#include <botan/tls_client.h>
#include <botan/tls_session_manager.h>

#include <sfw/util/ApplicationServices.h>

#include "BotanContext.h"
#include "OEMDispatcher.h"
#include "sfwhost/sfwhost.h"

namespace {

const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

class ClientCreds : public Botan::Credentials_Manager {
public:
    std::string psk_identity(const std::string&, const std::string&, const std::string&) override { return "client1"; }
    Botan::SymmetricKey psk(const std::string&, const std::string&, const std::string&) override
    {
        return Botan::SymmetricKey(key, sizeof key);
    }
};

// The peer: a plain Botan client writing to its end of the pair.
class Peer : public Botan::TLS::Callbacks {
public:
    explicit Peer(int fd) : m_fd(fd) {}
    void tls_emit_data(const uint8_t data[], std::size_t size) override
    {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                std::abort();
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void tls_record_received(uint64_t, const uint8_t[], std::size_t) override {}
    void tls_alert(Botan::TLS::Alert) override {}
    bool tls_session_established(const Botan::TLS::Session&) override { return false; }

private:
    int m_fd;
};

struct Host {
    Host()
    {
        const sfwhost_psk_entry entries[] = {{"client1", key, sizeof key}};
        psk = sfwhost_psk_create(entries, 1, "h", "client1");
        const sfwhost_sync_entry table[] = {{GetPSKIdentityHint, sfwhost_psk_answer_hint, psk},
                                            {GetPSKByClientIdentity, sfwhost_psk_answer_key, psk}};
        sync = sfwhost_sync_create(table, 2);
        dispatcher = new OEMInterface::OEMDispatcher;
        dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, sync,
                                     reinterpret_cast<const void*>(&sfwhost_sync_request));
        ApplicationServices::registerService(dispatcher);
    }
    sfwhost_psk* psk;
    sfwhost_sync* sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

// Both sides in one thread: each flight is in the socket buffers before
// the other side reads it.
bool handshake(Botan::BotanServerSocket& server, Botan::TLS::Client& client, int clientFd)
{
    uint8_t buffer[8192];
    for (int round = 0; round < 4 && !(server.isActive() && client.is_active()); ++round) {
        bool error = false;
        server.triggerReadSocket(sizeof buffer, error);
        if (error) {
            return false;
        }
        const ssize_t n = ::recv(clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            client.received_data(buffer, static_cast<std::size_t>(n));
        }
    }
    return server.isActive() && client.is_active();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host host;
    static Botan::BotanContext context;
    static Botan::AutoSeeded_RNG rng;
    if (size < 2 || size > 48 * 1024) {
        return 0;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::abort();
    }
    const int big = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    {
        auto server = context.initServer(pair[0]);
        Peer peer(pair[1]);
        Botan::TLS::Session_Manager_Noop sessions;
        ClientCreds creds;
        Botan::TLS::Client client(peer, sessions, creds, *context.policy(), rng,
                                  Botan::TLS::Server_Information(), Botan::TLS::Protocol_Version::TLS_V12);
        if (!handshake(*server, client, pair[1])) {
            std::abort();
        }
        const bool encrypted = (data[0] & 1) != 0;
        const bool reactorReads = (data[0] & 2) != 0;
        const int readSize = 1 + data[1];
        const uint8_t* payload = data + 2;
        const std::size_t length = size - 2;
        if (encrypted) {
            // Records of sizes taken from the payload itself.
            for (std::size_t offset = 0; offset < length;) {
                const std::size_t piece = std::min<std::size_t>(length - offset, 1 + payload[offset] * 64);
                client.send(payload + offset, piece);
                offset += piece;
            }
        } else {
            ::send(pair[1], payload, length, MSG_NOSIGNAL);
        }
        ::shutdown(pair[1], SHUT_WR);
        std::string received;
        std::vector<char> buffer(readSize);
        for (;;) {
            const int n = reactorReads ? server->readAvailable(buffer.data(), static_cast<std::size_t>(readSize))
                                       : server->readData(buffer.data(), readSize);
            if (n <= 0) {
                break;
            }
            if (n > readSize) {
                std::abort();
            }
            received.append(buffer.data(), static_cast<std::size_t>(n));
            if (received.size() > length) {
                std::abort();
            }
        }
        if (encrypted && received != std::string(reinterpret_cast<const char*>(payload), length)) {
            std::abort();
        }
        if (server->pendingPlaintext() != 0) {
            std::abort();
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
