/*
 * Builds the surroundings the TLS socket tests run in and a libssl peer to talk to. Environment
 * puts a private overlay over /etc, sets up the token and writes the configuration; a googletest
 * environment undoes this after the last test. The loopback helpers supply connected descriptors,
 * and an Ssl_peer takes one over. The peer reads from the socket directly but collects its output
 * in memory, and drain() or take_output() decides when those bytes leave and what goes out
 * together.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "socket_factory.h"

namespace nx::tls::testing {

namespace {

// Created inside the overlay before the first configuration is written, since an ofstream does not
// create missing folders.
const std::string configuration_folder = "/etc/adaptive/ap-tlsapi-telm1impl";

// libssl calls this during the client handshake and takes the return value as the key length, with
// 0 meaning failure. The key text has 32 hex digits, so 16 bytes are copied and 16 is returned.
unsigned int client_psk(SSL*, const char*, char* identity, unsigned int max_identity, unsigned char* psk,
                        unsigned int max_psk)
{
    std::snprintf(identity, max_identity, "%s", client_domain);
    long length = 0;
    unsigned char* key = OPENSSL_hexstr2buf(shared_key.c_str(), &length);
    // The null test must come first, because the length means nothing if the text could not be
    // decoded. OPENSSL_free accepts null, so one branch serves both cases.
    if (key == nullptr || static_cast<unsigned int>(length) > max_psk) {
        OPENSSL_free(key);
        return 0;
    }
    std::memcpy(psk, key, static_cast<std::size_t>(length));
    OPENSSL_free(key);
    return static_cast<unsigned int>(length);
}

unsigned int server_psk(SSL*, const char* identity, unsigned char* psk, unsigned int max_psk)
{
    // A client that names any other identity gets no key, and its handshake fails.
    if (identity == nullptr || std::string(identity) != client_domain) {
        return 0;
    }
    long length = 0;
    unsigned char* key = OPENSSL_hexstr2buf(shared_key.c_str(), &length);
    if (key == nullptr || static_cast<unsigned int>(length) > max_psk) {
        OPENSSL_free(key);
        return 0;
    }
    std::memcpy(psk, key, static_cast<std::size_t>(length));
    OPENSSL_free(key);
    return static_cast<unsigned int>(length);
}

} // namespace

namespace {

// Unmounts the overlay and removes the token and the folder once all tests ran.
class Cleanup final : public ::testing::Environment {
public:
    explicit Cleanup(std::function<void()> release) : m_release(std::move(release)) {}
    void TearDown() override { m_release(); }

private:
    std::function<void()> m_release;
};

} // namespace

Environment& Environment::get()
{
    // Built on the first call and never deleted, so the pointer held by the cleanup callback is
    // still valid when googletest runs it after the tests.
    static Environment* environment = [] {
        auto* made = new Environment;
        ::testing::AddGlobalTestEnvironment(new Cleanup([made] { made->release(); }));
        return made;
    }();
    return *environment;
}

// The overlay goes first, because its upper and work folders lie inside m_folder. MNT_DETACH lets
// the unmount succeed even while a file under /etc is still open. After this token() must not be
// used.
void Environment::release()
{
    m_ready = false;
    if (m_mounted) {
        ::umount2("/etc", MNT_DETACH);
        m_mounted = false;
    }
    m_token.reset();
    m_folder.reset();
}

// Each failure leaves m_ready false and the reason in m_why_not, and what was set up so far is
// undone by release(). Making the mounts private keeps the overlay from spreading to the namespace
// this one was copied from.
Environment::Environment()
{
    // The mount namespace belongs to this thread (and the programs it
    // starts): the tests run on it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_why_not = std::string("no mount namespace: ") + std::strerror(errno);
        return;
    }
    m_folder = std::make_unique<nx::testing::Temp_dir>("tlssock_etc_");
    // Overlayfs needs the upper and work folders on the same file system, hence one temporary
    // folder for both.
    const std::string upper = m_folder->path() + "/upper";
    const std::string work = m_folder->path() + "/work";
    std::filesystem::create_directories(upper);
    std::filesystem::create_directories(work);
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        m_why_not = std::string("no overlay over /etc: ") + std::strerror(errno);
        return;
    }
    // Tells release() that there is an overlay to remove; without it the real /etc would be the
    // target of the unmount.
    m_mounted = true;
    std::filesystem::create_directories(configuration_folder);
    // Must exist before default_configuration() runs, which asks it for the path of its PIN file.
    m_token = std::make_unique<nx::token::Standin>();
    // The number has to match "KeyID" in the default configuration, which is how the domain pair
    // finds this key.
    m_token->add_psk(7, shared_key);
    write_configuration(default_configuration());
    m_ready = true;
}

// Dereferences the token, so call it only when ready() is true. The two domains are the ones the
// libssl peer uses as PSK identity and hint, and the address is the one the loopback helpers use.
std::string Environment::default_configuration() const
{
    return R"({
      "PortToSecurityLevelMapping": [{"LowRange": 1, "HighRange": 1, "Security": "confidential"}],
      "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
      "IpMaskToDomainMapping": [{"IpVersion": "ipv4", "Mask": "127.0.0.1", "Domain": "gw.zone1"}],
      "Pkcs11Module": ")" +
        nx::token::Standin::module_path() + R"(", "UserPinFile": ")" + m_token->pin_file() + R"("})";
}

void Environment::write_configuration(const std::string& content) const
{
    const std::string path = nx::tls::tls_manager_configuration_path;
    // Removing a file that does not exist is no error, so this also works for the first write and
    // for two empty ones in a row.
    std::filesystem::remove(path);
    if (!content.empty()) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the method returns.
        std::ofstream(path) << content;
    }
}

// The port is left at 0 for bind(), which makes the system pick a free one, and getsockname()
// reads it back. Test programs can thus run side by side. The backlog lets a test connect first
// and accept afterwards on the same thread.
Listener listen_on_loopback()
{
    Listener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener.fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
    listener.port = ntohs(address.sin_port);
    return listener;
}

// Returns a blocking descriptor that the caller owns, or -1 with nothing left open.
int connect_to_loopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Blocks until a connection is waiting. The caller owns the returned descriptor.
int accept_one(int listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The result may be shorter than count, so callers must compare it. The deadline is checked
// between calls to receive(), so a receive() that blocks can run past it.
std::string receive_exactly(qzg::tls::ITLSSessionEndpoint& session, std::size_t count,
                            std::chrono::milliseconds timeout)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t buffer[4096];
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Never asks for more than is missing, so later data stays in the session. For a count of
        // 5000 the first request is 4096 bytes and, if that is filled, the second is 904.
        const std::int32_t wanted = static_cast<std::int32_t>(std::min(sizeof buffer, count - received.size()));
        const std::int32_t got = session.receive(buffer, wanted);
        if (got > 0) {
            received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            continue;
        }
        const std::int32_t code = session.takePendingError();
        // No data yet means try again after a short pause; any other code ends the loop with what
        // has come so far.
        if (code != qzg::tls::TLSRC_NO_DATA) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return received;
}

Ssl_peer::Ssl_peer(int fd, Role role, const char* cipher) : m_fd(fd)
{
    m_context = SSL_CTX_new(role == Role::client ? TLS_client_method() : TLS_server_method());
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(m_context, cipher);
    if (role == Role::client) {
        SSL_CTX_set_psk_client_callback(m_context, client_psk);
    } else {
        SSL_CTX_set_psk_server_callback(m_context, server_psk);
        SSL_CTX_use_psk_identity_hint(m_context, server_domain);
    }
    m_ssl = SSL_new(m_context);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // BIO_NOCLOSE leaves the descriptor to the destructor; otherwise it would be closed twice.
    BIO* in = BIO_new_socket(m_fd, BIO_NOCLOSE);
    m_out = BIO_new(BIO_s_mem());
    // Hands both BIOs to m_ssl, which frees them. m_out remains valid for as long as m_ssl lives
    // and must not be freed separately.
    SSL_set_bio(m_ssl, in, m_out);
    if (role == Role::client) {
        SSL_set_connect_state(m_ssl);
    } else {
        SSL_set_accept_state(m_ssl);
    }
}

Ssl_peer::~Ssl_peer()
{
    // Sends no close_notify: a test that wants an orderly end calls send_close_notify() before.
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
    ::close(m_fd);
}

// Waits up to 20 seconds. An error or hang-up on the connection also counts as ready, and the next
// read or send then reports it.
bool Ssl_peer::wait(short events)
{
    pollfd wait{m_fd, events, 0};
    return ::poll(&wait, 1, 20000) > 0;
}

// Joins the pending TLS records and extra, in that order, and offers them to the socket in one
// send(). If it takes 2000 of 3000 bytes, the next round sends the other 1000. MSG_NOSIGNAL turns
// a connection closed by the peer into a false result instead of a SIGPIPE that ends the test
// program.
bool Ssl_peer::drain(const std::string& extra)
{
    std::string out = take_output() + extra;
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(m_fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            if (!wait(POLLOUT)) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool Ssl_peer::handshake()
{
    while (true) {
        const int result = SSL_do_handshake(m_ssl);
        // Comes before the result is looked at: the last handshake message, or the alert after a
        // failure, may still sit in memory, and the peer would wait for it.
        if (!drain()) {
            return false;
        }
        if (result == 1) {
            return true;
        }
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || !wait(POLLIN)) {
            return false;
        }
    }
}

bool Ssl_peer::write(const std::string& text)
{
    if (SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        return false;
    }
    return drain();
}

// Bytes received before a failure are dropped with the nullopt. Data beyond count stays in libssl
// for the next call.
std::optional<std::string> Ssl_peer::read(std::size_t count)
{
    std::string received;
    char buffer[4096];
    while (received.size() < count) {
        const int n = SSL_read(m_ssl, buffer, static_cast<int>(std::min(sizeof buffer, count - received.size())));
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        drain();
        if (SSL_get_error(m_ssl, n) != SSL_ERROR_WANT_READ || !wait(POLLIN)) {
            return std::nullopt;
        }
    }
    return received;
}

bool Ssl_peer::await_close_notify(std::string* before)
{
    char buffer[4096];
    while (true) {
        const int n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n > 0) {
            if (before != nullptr) {
                before->append(buffer, static_cast<std::size_t>(n));
            }
            continue;
        }
        const int error = SSL_get_error(m_ssl, n);
        // Reported for a close_notify and not for a connection that simply ends, so true proves an
        // orderly TLS close.
        if (error == SSL_ERROR_ZERO_RETURN) {
            return true;
        }
        if (error != SSL_ERROR_WANT_READ || !wait(POLLIN)) {
            return false;
        }
    }
}

// SSL_shutdown() is called once, which queues our close_notify without waiting for the peer's. The
// socket stays open for plain text, but no TLS data can be written afterwards.
bool Ssl_peer::send_close_notify(const std::string& plain)
{
    SSL_shutdown(m_ssl);
    return drain(plain);
}

// Empties the buffer, so each record is handed out once. An empty memory BIO returns a value below
// 1, which ends the loop.
std::string Ssl_peer::take_output()
{
    std::string out;
    char buffer[4096];
    for (int n; (n = BIO_read(m_out, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Sealing uses up a TLS sequence number, so the records must reach the peer in the order they were
// sealed, or it rejects them. An empty result means failure.
std::string Ssl_peer::seal(const std::string& text)
{
    if (SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        return {};
    }
    return take_output();
}

std::string Ssl_peer::seal_close_notify()
{
    SSL_shutdown(m_ssl);
    return take_output();
}

bool Ssl_peer::write_plain(const std::string& text)
{
    return drain(text);
}

// Reads past libssl, straight from the descriptor. After await_close_notify() the plain text is
// still there, because libssl by default takes no more than the current record from the socket.
// The end of the connection before count bytes gives nullopt.
std::optional<std::string> Ssl_peer::read_plain(std::size_t count)
{
    std::string received;
    char buffer[4096];
    while (received.size() < count) {
        const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - received.size()));
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || errno != EAGAIN || !wait(POLLIN)) {
            return std::nullopt;
        }
    }
    return received;
}

} // namespace nx::tls::testing
