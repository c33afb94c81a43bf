/*
 * Turns each channel request into a numbered, logged call on the endpoint factory. A create method
 * takes an instance id, builds a logger for it and announces the request; all but the certificate
 * server then check their arguments and call the factory inside guarded(), where a throw becomes a
 * log line and a null result. The checks throw rather than return, so a request stops at its first
 * bad argument and the factory never sees it. Ids come from one counter shared by the whole
 * process, and refused requests use them up too.
 */
#include "component.h"

#include <atomic>
#include <exception>
#include <string>

#include "exceptions.h"
#include "logging.h"

namespace nx::tls_manager_botan {
namespace {

using nx::tls_manager::Policy;

// Atomic because components on different threads draw from it at once; a plain integer could hand
// one id to two requests.
std::atomic<std::uint16_t> g_instance_counter{0};

// Runs one request and turns whatever it throws into a log line and a null
// result.
template <typename Result, typename Request>
Result* guarded(const Instance_logger& logger, Request request, bool store_error_code = false)
{
    // The request runs synchronously inside this call, which is why the lambdas below may capture
    // the caller's arguments by reference.
    try {
        return request();
    } catch (const Tls_manager_exception& error) {
        logger.error() << "TlsManager exception caught: " << error.what();
        // Only a caller that asked for it gets the code, and only for this exception type; the two
        // handlers below leave error_code as it was.
        if (store_error_code) {
            nx::tls_manager::error_code = error.get_error_code();
        }
    } catch (const std::exception& error) {
        logger.error() << "Generic exception caught: " << error.what();
    } catch (...) {
        logger.error() << "Unexpected exception caught";
    }
    return nullptr;
}

// The condition is evaluated before the call, so a check that dereferences a pointer must stand
// after the one that rejects null.
void check(bool failed, const char* message)
{
    if (failed) {
        throw Tls_manager_exception(message);
    }
}

// Rejects only what no address could satisfy: a length of 0 stops here, while 6 passes and is left
// to the factory to judge.
void check_addresses(std::size_t address_length, const std::uint8_t* server_ip, const std::uint8_t* client_ip,
                     const Policy* required_policy)
{
    check(address_length == 0, "The address_length parameter is zero");
    check(server_ip == nullptr, "The server_ip parameter is null");
    check(client_ip == nullptr, "The client_ip parameter is null");
    check(required_policy == nullptr, "The required_policy parameter is null");
}

void check_domain(const char* local_domain)
{
    check(local_domain == nullptr, "The local_domain parameter is null");
    // Reached only with a non-null pointer, since the check above has thrown otherwise; merging
    // the two in the wrong order would read through null.
    check(*local_domain == '\0', "The local_domain parameter is empty");
}

// Put in front of "TLS" in the log lines, so true gives "DTLS" and false gives "TLS".
const char* datagram_mark(bool datagram) { return datagram ? "D" : ""; }

} // namespace

// Returns the value after the increment, so the first id is 1; after 65535 comes 0, and ids then
// repeat.
std::uint16_t Component::next_instance_id() { return ++g_instance_counter; }

Component::Component(std::unique_ptr<Endpoint_factory_base> factory) : m_factory(std::move(factory))
{
    Plugin_log::get_instance().LogDebug() << "TlsManager component created";
}

Component::~Component() = default;

void Component::destruct()
{
    Plugin_log::get_instance().LogDebug() << "TlsManager component destructed";
    // The destructor is private, so the object has to live on the heap and end here. The factory
    // goes with it, and no member may be touched after this line.
    delete this;
}

nx::tls_manager::Client* Component::create_client(std::size_t address_length, const std::uint8_t* server_ip,
                                                  std::uint16_t server_port, const std::uint8_t* client_ip,
                                                  bool datagram, Policy* required_policy)
{
    const auto id = next_instance_id();
    const Instance_logger logger(id);
    logger.debug() << "Create " << datagram_mark(datagram) << "TLS client";
    return guarded<nx::tls_manager::Client>(logger, [&]() -> nx::tls_manager::Client* {
        // When a check fails here, *required_policy keeps the value the caller gave it, because
        // only the factory is handed the pointer to write through.
        check_addresses(address_length, server_ip, client_ip, required_policy);
        return m_factory->create_client(address_length, server_ip, server_port, client_ip, datagram, required_policy,
                                        id);
    });
}

nx::tls_manager::Server* Component::create_server(std::size_t address_length, const std::uint8_t* server_ip,
                                                  std::uint16_t server_port, const std::uint8_t* client_ip,
                                                  bool datagram, Policy* required_policy)
{
    const auto id = next_instance_id();
    const Instance_logger logger(id);
    logger.debug() << "Create " << datagram_mark(datagram) << "TLS server";
    return guarded<nx::tls_manager::Server>(logger, [&] {
        check_addresses(address_length, server_ip, client_ip, required_policy);
        return m_factory->create_server(address_length, server_ip, server_port, client_ip, datagram, required_policy,
                                        id);
    });
}

nx::tls_manager::Client* Component::create_client(const char* local_domain, nx::tls_manager::Security_level level,
                                                  bool datagram)
{
    const auto id = next_instance_id();
    const Instance_logger logger(id);
    logger.debug() << "Create " << datagram_mark(datagram) << "TLS client based on local domain name";
    return guarded<nx::tls_manager::Client>(logger, [&]() -> nx::tls_manager::Client* {
        check_domain(local_domain);
        return m_factory->create_client(local_domain, level, datagram, id);
    });
}

nx::tls_manager::Server* Component::create_server(const char* local_domain, nx::tls_manager::Security_level level,
                                                  bool datagram)
{
    const auto id = next_instance_id();
    const Instance_logger logger(id);
    logger.debug() << "Create " << datagram_mark(datagram) << "TLS server based on local domain name";
    return guarded<nx::tls_manager::Server>(logger, [&] {
        check_domain(local_domain);
        return m_factory->create_server(local_domain, level, datagram, id);
    });
}

nx::tls_manager::Client* Component::create_client(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                                                  const nx::tls_manager::Cert_config* config, bool datagram)
{
    const auto id = next_instance_id();
    const Instance_logger logger(id);
    logger.debug() << "Create " << datagram_mark(datagram) << "TLS client based on certificates";
    return guarded<nx::tls_manager::Client>(
        logger,
        [&]() -> nx::tls_manager::Client* {
            check(host_name == nullptr, "The host_name parameter is null");
            check(store == nullptr, "Certificate store is null");
            check(config == nullptr, "Certificate features are null");
            // Stands after the null checks because it reads the first character; the store checks
            // below likewise rely on store being non-null.
            check(*host_name == '\0', "The host_name parameter is empty");
            check(store->store_id == nullptr || *store->store_id == '\0', "Certificate Store ID is null or empty");
            // An empty set id passes, unlike an empty store id, which the check above refuses.
            check(store->cert_set_id == nullptr, "Certificate set ID is null");
            return m_factory->create_client(host_name, store, config, datagram, id);
        },
        true);
}

nx::tls_manager::Server* Component::create_server(const char*, const nx::tls_manager::Cert_store_param*,
                                                  const nx::tls_manager::Cert_config*, bool datagram)
{
    // Takes an id like any other request, but looks at none of the arguments and leaves error_code
    // untouched.
    const Instance_logger logger(next_instance_id());
    logger.error() << datagram_mark(datagram) << "TLS server based on certificates is not supported";
    return nullptr;
}

} // namespace nx::tls_manager_botan
