/*
 * Runs one TLS connection on a thread of its own and lets the test watch it from outside. run()
 * builds the Botan channel for either role, then pump() feeds it what the socket brings, and Botan
 * calls back into tls_emit_data() to send. The test thread reads progress from atomics and, under
 * a mutex, the two time points. stop(), which the destructor also calls, joins the thread before
 * it closes the socket.
 */
#pragma once

// A TLS 1.2 PSK peer of its own (Botan's client or server with a policy
// and credentials written here, not the framework's) that completes its
// handshake and then sends nothing but warning alerts, one every `every`:
// records without any data. It notes when the other side ends the
// connection.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <botan/auto_rng.h>
#include <botan/credentials_manager.h>
#include <botan/tls_client.h>
#include <botan/tls_policy.h>
#include <botan/tls_server.h>
#include <botan/tls_session_manager.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace sfw_tls_test {

class Alerting_peer final : public Botan::TLS::Callbacks {
public:
    using Clock = std::chrono::steady_clock;

    // A client of `server`.
    Alerting_peer(const Poco::Net::SocketAddress& server, std::string identity, std::vector<uint8_t> key,
                  std::chrono::milliseconds every)
        : m_credentials(std::move(identity), std::move(key)), m_every(every), m_socket(server)
    {
        // m_socket has connected in the initialiser list, so a refused connection throws out of
        // the constructor before the thread exists.
        m_thread = std::thread([this] { run(); });
    }
    // A server on [::1] (`address`) for one connection, with the hint "h".
    struct Serving {};
    // Port 0 lets the system choose a free port, which address() reports; having a listener is
    // also what makes run() take the server role.
    Alerting_peer(Serving, std::string identity, std::vector<uint8_t> key, std::chrono::milliseconds every)
        : m_credentials(std::move(identity), std::move(key)), m_every(every),
          m_listener(std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("::1", 0)))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Alerting_peer() override { stop(); }
    Alerting_peer(const Alerting_peer&) = delete;
    Alerting_peer& operator=(const Alerting_peer&) = delete;

    // Ends the alerts and the connection.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Only after the join, since the thread polls and sends on this descriptor until it
        // returns.
        m_socket.close();
    }
    Poco::Net::SocketAddress address() const { return m_listener->address(); }

    bool established() const { return m_established; }
    bool ended() const { return m_ended; }
    int alertsSent() const { return m_alerts; }
    // Since the handshake, when the server ended the connection.
    Clock::duration endedAfter() const
    {
        // Meaningful once ended() is true; until then m_endedAt still holds its initial value.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_endedAt - m_establishedAt;
    }

    void tls_emit_data(const uint8_t data[], std::size_t size) override
    {
        std::size_t sent = 0;
        // send() may take only a part: of 300 bytes with 200 taken, the next round sends 100 from
        // offset 200. A failure is not thrown through Botan but kept in m_broken, which makes
        // pump() return false.
        while (sent < size) {
            const ssize_t n = ::send(m_socket.impl()->sockfd(), data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                m_broken = true;
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    void tls_record_received(uint64_t, const uint8_t[], std::size_t) override {}
    void tls_alert(Botan::TLS::Alert) override {}
    bool tls_session_established(const Botan::TLS::Session&) override { return false; }

private:
    class Policy final : public Botan::TLS::Policy {
    public:
        std::vector<std::string> allowed_ciphers() const override { return {"AES-128"}; }
        std::vector<std::string> allowed_macs() const override { return {"SHA-256"}; }
        std::vector<std::string> allowed_key_exchange_methods() const override { return {"PSK"}; }
        bool allow_tls10() const override { return false; }
        bool allow_tls11() const override { return false; }
        bool negotiate_encrypt_then_mac() const override { return true; }
    };

    class Credentials final : public Botan::Credentials_Manager {
    public:
        Credentials(std::string identity, std::vector<uint8_t> key)
            : m_identity(std::move(identity)), m_key(std::move(key))
        {
        }
        std::string psk_identity(const std::string&, const std::string&, const std::string&) override
        {
            return m_identity;
        }
        std::string psk_identity_hint(const std::string&, const std::string&) override { return "h"; }
        Botan::SymmetricKey psk(const std::string&, const std::string&, const std::string&) override
        {
            // The same key for whatever identity is asked, so in the server role the client's
            // identity is not compared with m_identity.
            return Botan::SymmetricKey(m_key);
        }

    private:
        std::string m_identity;
        std::vector<uint8_t> m_key;
    };

    // One wait for the other side's bytes, at most `timeout`; false once the
    // connection has ended.
    bool pump(std::chrono::milliseconds timeout)
    {
        pollfd readable{m_socket.impl()->sockfd(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
            // Neither a time-out nor a failed poll counts as the end of the connection; an earlier
            // failed send does.
            return !m_broken;
        }
        uint8_t buffer[4096];
        const ssize_t n = ::recv(readable.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        try {
            m_channel->received_data(buffer, static_cast<std::size_t>(n));
        } catch (const Botan::Exception&) {
            return false;
        }
        // received_data() may itself send a reply through tls_emit_data(), so m_broken is looked
        // at after it.
        return !m_channel->is_closed() && !m_broken;
    }

    // The server role's one connection; false when stopped first.
    bool accept()
    {
        while (!m_stop) {
            if (m_listener->poll(Poco::Timespan(0, 100 * 1000), Poco::Net::Socket::SELECT_READ)) {
                m_socket = m_listener->acceptConnection();
                return true;
            }
        }
        return false;
    }

    void run()
    {
        if (m_listener) {
            if (!accept()) {
                return;
            }
            m_channel = std::make_unique<Botan::TLS::Server>(*this, m_sessions, m_credentials, m_policy, m_rng);
        } else {
            // The constructor already sends the first handshake message through tls_emit_data(),
            // which needs a connected m_socket but not m_channel.
            m_channel = std::make_unique<Botan::TLS::Client>(*this, m_sessions, m_credentials, m_policy, m_rng,
                                                            Botan::TLS::Server_Information(),
                                                            Botan::TLS::Protocol_Version::TLS_V12);
        }
        const auto handshakeEnd = Clock::now() + std::chrono::seconds(30);
        while (!m_stop && !m_channel->is_active() && Clock::now() < handshakeEnd) {
            if (!pump(std::chrono::milliseconds(100))) {
                // A handshake that fails leaves both established() and ended() false.
                return;
            }
        }
        if (!m_channel->is_active()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_establishedAt = Clock::now();
        }
        // Set after the time, so whoever sees established() true finds m_establishedAt filled in.
        m_established = true;
        auto next = Clock::now();
        while (!m_stop) {
            if (Clock::now() >= next) {
                m_channel->send_warning_alert(Botan::TLS::Alert::USER_CANCELED);
                ++m_alerts;
                // Counted from the due time, not from now, so delays do not add up: with 250 ms,
                // alerts are due at 0, 250 and 500 ms even if one goes out late.
                next += m_every;
            }
            // In slices, so that a stop is seen soon.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            // A wait of 250 ms is cut to 100; an overdue alert gives a negative wait, raised to 0
            // because poll() would take a negative one as endless. A failed alert send also shows
            // here, through m_broken.
            if (!pump(std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(100)))) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_endedAt = Clock::now();
                // A stop() leaves the loop without this, so ended() tells only of an end that
                // pump() saw.
                m_ended = true;
                return;
            }
        }
    }

    Policy m_policy;
    Credentials m_credentials;
    Botan::AutoSeeded_RNG m_rng;
    Botan::TLS::Session_Manager_Noop m_sessions;
    const std::chrono::milliseconds m_every;
    std::unique_ptr<Poco::Net::ServerSocket> m_listener;
    Poco::Net::StreamSocket m_socket;
    // Refers to the sessions, credentials, policy and generator above, so it is declared after
    // them and destroyed before them.
    std::unique_ptr<Botan::TLS::Channel> m_channel;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_established{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_broken{false};
    std::atomic<int> m_alerts{0};
    mutable std::mutex m_mutex;
    Clock::time_point m_establishedAt;
    Clock::time_point m_endedAt;
    // Last: it runs on everything above.
    std::thread m_thread;
};

} // namespace sfw_tls_test
