// A stand-in for the TLS channel manager, loaded by the adapter's tests. Its
// "records" look like TLS records (5-byte header, then the body) but protect
// nothing: the body is only masked. The handshake is one record each way.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/tls_manager/tls_manager.h"

namespace {

using namespace nx::tls_manager;

// Content types numbered as in TLS. The adapter reads only the length bytes of a header, so the
// types matter just to the two fake ends.
constexpr std::uint8_t handshake = 22;
constexpr std::uint8_t application_data = 23;
constexpr std::uint8_t alert = 21;
// Applying the XOR twice restores the byte, so sender and receiver do the same step: 0x68 becomes
// 0x32 and then 0x68 again.
constexpr std::uint8_t mask = 0x5A;

// What the last create call was given. The type is local to this source, so a caller of
// fake_tls_last needs a declaration with the same layout.
struct Request {
    int is_client;
    std::size_t address_length;
    // Only the first address_length bytes are filled; the rest are zero.
    std::uint8_t server_ip[16];
    std::uint16_t server_port;
    std::uint8_t client_ip[16];
    int datagram;
};

// Shared by all channels and components in the process; the mutex guards the other members.
struct Settings {
    std::mutex mutex;
    Policy policy = Policy::tls_mandatory;
    bool give_channel = true;
    std::size_t chunk = 0; // plaintext handed on in pieces of this size; 0: whole
    int requests = 0;
    Request last{};
};

Settings& settings()
{
    static Settings instance;
    return instance;
}

// Atomic because channels change these counters without taking the settings mutex.
std::atomic<int> live_channels{0};
std::atomic<int> timeout_checks{0};

template <typename Base, bool client_side>
class Fake_channel final : public Base {
public:
    Fake_channel() { ++live_channels; }

    // Must be called before any other call that can emit or report, since m_callbacks is used
    // without a check.
    void register_callbacks(Callbacks& callbacks) override { m_callbacks = &callbacks; }

    void change_state(State state) override
    {
        // Only the first tls_active counts. The client speaks first; a server just becomes ready
        // to answer.
        if (state == State::tls_active && !m_started) {
            m_started = true;
            if (client_side) {
                // Goes out as 10 bytes, 16 03 03 00 05 in hex and then the text. The body is as
                // long as a header, so the reader has to keep track of which of the two it
                // expects.
                emit(handshake, {'h', 'e', 'l', 'l', 'o'});
            }
        } else if (state == State::closed || state == State::tls_shutdown) {
            // The alert leaves before the owner hears of the end, while the connection can still
            // carry it. A channel that was never started has no peer to tell.
            if (m_started) {
                emit(alert, {0});
            }
            m_active = false;
            m_callbacks->state_change(State::closed);
        }
    }

    void receive(const std::uint8_t* data, std::size_t length) override
    {
        // Input may stop anywhere in a record, so it is collected here. If the adapter brings the
        // header 16 03 03 00 05 alone, 5 is less than 10 and the bytes wait; with the 5 body bytes
        // the record is complete.
        m_in.insert(m_in.end(), data, data + length);
        while (m_in.size() >= 5) {
            const std::size_t body = static_cast<std::size_t>(m_in[3]) << 8 | m_in[4];
            if (m_in.size() < 5 + body) {
                return;
            }
            const std::uint8_t type = m_in[0];
            std::vector<std::uint8_t> content(m_in.begin() + 5, m_in.begin() + 5 + static_cast<std::ptrdiff_t>(body));
            // Removed before handle runs, because handle calls out, and a nested receive must not
            // find the same record again.
            m_in.erase(m_in.begin(), m_in.begin() + 5 + static_cast<std::ptrdiff_t>(body));
            handle(type, content);
        }
    }

    void send(const std::uint8_t* data, std::size_t length) override
    {
        // Thrown to the caller without a state change, unlike sending during the handshake, which
        // ends the session.
        if (!m_started) {
            throw std::runtime_error(client_side ? "TLS client send called without channel"
                                                 : "TLS server send called without channel");
        }
        if (!m_active) {
            // Refused during the handshake: the session ends.
            m_callbacks->state_change(State::closed);
            return;
        }
        std::vector<std::uint8_t> body(data, data + length);
        for (auto& byte : body) {
            byte ^= mask;
        }
        emit(application_data, body);
    }

    void timeout_check() override { ++timeout_checks; }
    void destruct() override { delete this; }
    std::size_t get_local_identity(char*, std::size_t) override { return 0; }
    std::size_t get_remote_identity(char*, std::size_t) override { return 0; }

private:
    // Private, so a channel is released through destruct.
    ~Fake_channel() override { --live_channels; }

    void handle(std::uint8_t type, std::vector<std::uint8_t>& content)
    {
        if (type == handshake) {
            if (!client_side) {
                // The answer goes out before the state is reported, so it precedes any data the
                // owner sends from within state_change. m_active is set before the report for the
                // same reason: such a send would otherwise be refused.
                emit(handshake, {'r', 'e', 'a', 'd', 'y'});
            }
            m_active = true;
            m_callbacks->state_change(State::tls_active);
        } else if (type == application_data && m_active) {
            for (auto& byte : content) {
                byte ^= mask;
            }
            std::size_t chunk = 0;
            {
                // The size is copied and the lock released before the callbacks run. A callback
                // that led back to make or fake_tls_set would otherwise block on the mutex this
                // thread already holds.
                auto& s = settings();
                std::lock_guard lock(s.mutex);
                chunk = s.chunk == 0 ? content.size() : s.chunk;
            }
            // Ten bytes with a chunk of 4 arrive as 4, 4 and 2, with the same sequence number,
            // which counts records and not pieces. An empty record makes chunk 0, but the loop is
            // then not entered.
            for (std::size_t offset = 0; offset < content.size(); offset += chunk) {
                const std::size_t size = std::min(chunk, content.size() - offset);
                m_callbacks->receive(m_sequence, content.data() + offset, size);
            }
            ++m_sequence;
        } else if (type == alert) {
            m_active = false;
            m_callbacks->state_change(State::closed);
        }
    }

    void emit(std::uint8_t type, const std::vector<std::uint8_t>& body)
    {
        // The length is stored big-endian in two bytes, so a body may have at most 65535 bytes.
        // The body is sent as given; masking is done by send.
        std::vector<std::uint8_t> record{type, 3, 3, static_cast<std::uint8_t>(body.size() >> 8),
                                         static_cast<std::uint8_t>(body.size())};
        record.insert(record.end(), body.begin(), body.end());
        m_callbacks->send(record.data(), record.size());
    }

    Callbacks* m_callbacks = nullptr;
    bool m_started = false;
    bool m_active = false;
    std::uint64_t m_sequence = 0;
    std::vector<std::uint8_t> m_in;
};

class Fake_component final : public Component, public Com_endpoints {
public:
    Com_endpoints& get_com_endpoints() override { return *this; }
    void destruct() override { delete this; }

    Client* create_client(std::size_t length, const std::uint8_t* server, std::uint16_t port,
                          const std::uint8_t* client, bool datagram, Policy* policy) override
    {
        return make<Client, true>(length, server, port, client, datagram, policy);
    }
    Server* create_server(std::size_t length, const std::uint8_t* server, std::uint16_t port,
                          const std::uint8_t* client, bool datagram, Policy* policy) override
    {
        return make<Server, false>(length, server, port, client, datagram, policy);
    }
    Client* create_client(const char*, Security_level, bool) override { return nullptr; }
    Server* create_server(const char*, Security_level, bool) override { return nullptr; }
    Client* create_client(const char*, const Cert_store_param*, const Cert_config*, bool) override { return nullptr; }
    Server* create_server(const char*, const Cert_store_param*, const Cert_config*, bool) override { return nullptr; }

private:
    ~Fake_component() override = default;

    template <typename Base, bool client_side>
    Base* make(std::size_t length, const std::uint8_t* server, std::uint16_t port, const std::uint8_t* client,
               bool datagram, Policy* policy)
    {
        auto& s = settings();
        std::lock_guard lock(s.mutex);
        // The request is counted and recorded even if no channel is given, so refused requests can
        // be checked too.
        ++s.requests;
        s.last = Request{client_side ? 1 : 0, length, {}, port, {}, datagram ? 1 : 0};
        // The arrays hold 16 bytes, so length must not be greater; the adapter passes 4 or 16.
        std::memcpy(s.last.server_ip, server, length);
        std::memcpy(s.last.client_ip, client, length);
        *policy = s.policy;
        // The policy is already written here, so a test can combine any policy with a missing
        // channel.
        if (!s.give_channel) {
            return nullptr;
        }
        return new Fake_channel<Base, client_side>();
    }
};

} // namespace

extern "C" {

nx::tls_manager::Component* create_component(const char* path)
{
    // The null test comes first because a std::string must not be built from null. The special
    // path lets a test see how a plug-in without a component is handled.
    if (path == nullptr || std::string(path) == "no-component") {
        return nullptr;
    }
    return new Fake_component();
}

// The policy and give_channel take effect at the next create call. The chunk size is read for each
// data record, so it also reaches channels that already exist.
void fake_tls_set(int policy, int give_channel, std::size_t chunk)
{
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    s.policy = static_cast<Policy>(policy);
    s.give_channel = give_channel != 0;
    s.chunk = chunk;
}

// Returns the number of create calls so far. While that is 0, the copied request is all zero.
int fake_tls_last(Request* request)
{
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    *request = s.last;
    return s.requests;
}

// Back at 0 once every channel has been destructed, which lets a test find a leaked one.
int fake_tls_live_channels() { return live_channels.load(); }

// A running total over all channels that is not reset, so a test should compare the values before
// and after.
int fake_tls_timeout_checks() { return timeout_checks.load(); }
}
