#pragma once

// What the TLS socket API's tests share: the library's fixed configuration
// file inside a mount namespace of the test's own (an overlay over /etc,
// so the machine's /etc is never written), a token with the pre-shared key
// of the domains "gw.zone1" (servers) and "cam.zone1" (clients), and an
// independent TLS peer on OpenSSL's libssl.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nx/testing/temp_dir.h"
#include "nx/token/standin.h"
#include "qzg/tls/tls_api.h"

namespace nx::tls::testing {

inline const std::string shared_key = "0123456789abcdef0123456789abcdef";
inline const char* const server_domain = "gw.zone1";
inline const char* const client_domain = "cam.zone1";

// The configuration, the token and the namespace for one test program.
// Made once (the token is slow to set up); `ready()` is false when this
// process may not make a mount namespace: the tests skip then.
class Environment {
public:
    static Environment& get();
    bool ready() const { return m_ready; }
    const std::string& why_not() const { return m_why_not; }
    // Replaces the configuration file's content (empty text: no file).
    void write_configuration(const std::string& content) const;
    std::string default_configuration() const;
    nx::token::Standin& token() { return *m_token; }

private:
    Environment();
    void release();
    bool m_ready = false;
    bool m_mounted = false;
    std::string m_why_not;
    std::unique_ptr<nx::testing::Temp_dir> m_folder;
    std::unique_ptr<nx::token::Standin> m_token;
};

// A listening TCP socket on 127.0.0.1 with its port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};
Listener listen_on_loopback();
int connect_to_loopback(std::uint16_t port);
int accept_one(int listener);

// The byte text of a string, for send and receive.
inline const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// Reads from a session until `count` bytes came, the session reports an
// error, or the time ran out.
std::string receive_exactly(qzg::tls::ITLSSessionEndpoint& session, std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A TLS 1.2 PSK peer on libssl over a connected descriptor that it owns.
// Its writes go through a memory buffer, so that a test decides what one
// write() on the connection holds.
class Ssl_peer {
public:
    enum class Role { client, server };
    Ssl_peer(int fd, Role role, const char* cipher = "PSK-AES128-GCM-SHA256");
    ~Ssl_peer();
    Ssl_peer(const Ssl_peer&) = delete;
    Ssl_peer& operator=(const Ssl_peer&) = delete;

    bool handshake();
    bool write(const std::string& text);
    // TLS data until `count` bytes came; nullopt on an error or the peer's
    // close_notify before.
    std::optional<std::string> read(std::size_t count);
    // True once the peer's close_notify came (reads and drops TLS data
    // before it, which it returns in `before`).
    bool await_close_notify(std::string* before = nullptr);
    // Our close_notify, and `plain` in the same write() when not empty.
    bool send_close_notify(const std::string& plain = "");
    // The records of `text`, or of our close_notify, without sending them,
    // for a test that alters them or decides what one write() holds.
    std::string seal(const std::string& text);
    std::string seal_close_notify();
    // Bytes as they are on the same connection (plain text after the drop,
    // or records from seal()).
    bool write_plain(const std::string& text);
    std::optional<std::string> read_plain(std::size_t count);
    int fd() const { return m_fd; }

private:
    bool drain(const std::string& extra = "");
    std::string take_output();
    bool wait(short events);

    int m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_out = nullptr;
};

} // namespace nx::tls::testing
