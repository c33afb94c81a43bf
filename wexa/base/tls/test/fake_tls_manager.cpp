// The fake TLS channel manager as a plug-in. Its manifest is a text file:
// "fail" makes create_component answer null; anything else builds the
// component. The journal (wexa_fake_tls_manager_journal) says what it was
// asked and decides how it answers.

#include <fstream>
#include <iterator>
#include <string>

#include "tls/test/fake_tls_manager.h"

namespace {

using namespace wexa::tls::testing;
using nx::tls_manager::Policy;

// One journal for each loaded copy of the library. The exported function at the end hands out its
// address, so the test and the plug-in work on the same object.
Fake_journal& journal()
{
    static Fake_journal instance;
    return instance;
}

// Only the two overloads that take addresses are working fakes.
class Fake_endpoints final : public nx::tls_manager::Com_endpoints {
public:
    nx::tls_manager::Client* create_client(std::size_t length, const std::uint8_t* server_ip, std::uint16_t server_port,
                                           const std::uint8_t* client_ip, bool datagram, Policy* policy) override
    {
        // Written before the answer is chosen, so a request that gets null is in the journal too.
        record("create_client", length, server_ip, server_port, client_ip, datagram);
        *policy = journal().policy;
        // The policy is set even when no channel is made. A channel made here is freed by its own
        // destruct().
        return journal().make_channels ? new Fake_client(journal(), "client") : nullptr;
    }
    nx::tls_manager::Server* create_server(std::size_t length, const std::uint8_t* server_ip, std::uint16_t server_port,
                                           const std::uint8_t* client_ip, bool datagram, Policy* policy) override
    {
        record("create_server", length, server_ip, server_port, client_ip, datagram);
        *policy = journal().policy;
        return journal().make_channels ? new Fake_server(journal(), "server") : nullptr;
    }
    // This overload and the others without addresses answer null and leave no journal entry.
    nx::tls_manager::Client* create_client(const char*, nx::tls_manager::Security_level, bool) override { return nullptr; }
    nx::tls_manager::Server* create_server(const char*, nx::tls_manager::Security_level, bool) override { return nullptr; }
    nx::tls_manager::Client* create_client(const char*, const nx::tls_manager::Cert_store_param*,
                                           const nx::tls_manager::Cert_config*, bool) override
    {
        return nullptr;
    }
    nx::tls_manager::Server* create_server(const char*, const nx::tls_manager::Cert_store_param*,
                                           const nx::tls_manager::Cert_config*, bool) override
    {
        return nullptr;
    }

private:
    static void record(const char* what, std::size_t length, const std::uint8_t* server_ip, std::uint16_t port,
                       const std::uint8_t* client_ip, bool datagram)
    {
        journal().calls.push_back(std::string(what) + " " + std::to_string(length) + " " +
                                  address_text(length, server_ip) + " " + std::to_string(port) + " " +
                                  address_text(length, client_ip) + (datagram ? " dtls" : " tls"));
    }
};

class Fake_component final : public nx::tls_manager::Component {
public:
    nx::tls_manager::Com_endpoints& get_com_endpoints() override { return m_endpoints; }
    void destruct() override
    {
        journal().calls.push_back("component destruct");
        // Nothing may touch the component or its endpoints after this.
        delete this;
    }

private:
    // Private, so that destruct() is the only way to release a component.
    ~Fake_component() override = default;
    Fake_endpoints m_endpoints;
};

} // namespace

extern "C" {

// C linkage and default visibility let dlsym find the function by its plain name.
__attribute__((visibility("default"))) nx::tls_manager::Component* create_component(const char* path)
{
    std::ifstream file(path);
    const std::string manifest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    journal().calls.push_back("create_component " + manifest);
    // The iterators read the buffer directly and set no stream flags, so !file means that the
    // manifest could not be opened. The rfind from position 0 tests for a leading "fail".
    if (!file || manifest.rfind("fail", 0) == 0) {
        return nullptr;
    }
    return new Fake_component;
}

__attribute__((visibility("default"))) Fake_journal* wexa_fake_tls_manager_journal() { return &journal(); }
}
