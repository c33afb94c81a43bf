#pragma once

// A stand-in for the TLS channel manager plug-in, for the channel's and the
// factory's tests: its "TLS" is the identity (records are the bytes as they
// are, marked "tls:" on the way out), its states are whatever the test
// reports through the callbacks, and everything it is asked is written to a
// journal. The factory tests load it as a plug-in (fake_tls_manager.cpp);
// the channel tests use its channel directly.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/tls_manager/tls_manager.h"

namespace wexa::tls::testing {

struct Fake_journal {
    // "register", "change_state <n>", "send <bytes>", "receive <bytes>",
    // "destruct", "create_client ...", "create_server ...",
    // "component destruct", in call order.
    std::vector<std::string> calls;
    // How create_client and create_server answer.
    nx::tls_manager::Policy policy = nx::tls_manager::Policy::tls_mandatory;
    bool make_channels = true;
    nx::tls_manager::Callbacks* callbacks = nullptr;

    void clear()
    {
        calls.clear();
        policy = nx::tls_manager::Policy::tls_mandatory;
        make_channels = true;
        callbacks = nullptr;
    }
};

inline std::string address_text(std::size_t length, const std::uint8_t* bytes)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += (i == 0 ? "" : ".") + std::to_string(bytes[i]);
    }
    return text;
}

template <typename Base>
class Fake_channel final : public Base {
public:
    Fake_channel(Fake_journal& journal, const char* role) : m_journal(journal), m_role(role) {}

    void register_callbacks(nx::tls_manager::Callbacks& callbacks) override
    {
        m_journal.calls.push_back("register");
        m_journal.callbacks = &callbacks;
        m_callbacks = &callbacks;
    }
    // The session exists from the first request for tls_active on.
    void change_state(nx::tls_manager::State state) override
    {
        m_journal.calls.push_back("change_state " + std::to_string(static_cast<unsigned>(state)));
        if (state == nx::tls_manager::State::tls_active) {
            m_session = true;
        }
    }
    void receive(const std::uint8_t* data, std::size_t length) override
    {
        const std::string text(reinterpret_cast<const char*>(data), length);
        m_journal.calls.push_back("receive " + text);
        if (!m_session) {
            throw std::runtime_error(std::string("TLS ") + m_role + " receive called without channel");
        }
        if (m_callbacks != nullptr) {
            m_callbacks->receive(++m_records, data, length);
        }
    }
    void send(const std::uint8_t* data, std::size_t length) override
    {
        const std::string text(reinterpret_cast<const char*>(data), length);
        m_journal.calls.push_back("send " + text);
        if (!m_session) {
            throw std::runtime_error(std::string("TLS ") + m_role + " send called without channel");
        }
        const std::string record = "tls:" + text;
        if (m_callbacks != nullptr) {
            m_callbacks->send(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
        }
    }
    void destruct() override
    {
        m_journal.calls.push_back("destruct");
        if (m_journal.callbacks == m_callbacks) {
            m_journal.callbacks = nullptr;
        }
        delete this;
    }
    std::size_t get_local_identity(char*, std::size_t) override { return 0; }
    std::size_t get_remote_identity(char*, std::size_t) override { return 0; }

private:
    ~Fake_channel() override = default;

    Fake_journal& m_journal;
    const char* m_role;
    nx::tls_manager::Callbacks* m_callbacks = nullptr;
    bool m_session = false;
    std::uint64_t m_records = 0;
};

using Fake_client = Fake_channel<nx::tls_manager::Client>;
using Fake_server = Fake_channel<nx::tls_manager::Server>;

// The symbol through which a test reaches the journal of the loaded plug-in.
inline constexpr const char* fake_journal_symbol = "wexa_fake_tls_manager_journal";
using Fake_journal_function = Fake_journal* (*)();

} // namespace wexa::tls::testing
