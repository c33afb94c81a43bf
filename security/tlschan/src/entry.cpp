// The plug-in's entry: assembles a component from its parts. Nothing thrown
// while doing so reaches the loader.

#include <exception>
#include <memory>
#include <string>

#include "channel_factories.h"
#include "component.h"
#include "credentials.h"
#include "endpoint_factory.h"
#include "logging.h"
#include "policies.h"
#include "security_configuration.h"
#include "tee_session_factory.h"

namespace nx::tls_manager {

// Each thread has its own copy starting at unknown_error, so a code set on one thread is not seen
// on another.
thread_local Tls_error_code error_code = Tls_error_code::unknown_error;

Component* create_component(const char* path)
{
    using namespace nx::tls_manager_botan;
    auto& log = Plugin_log::get_instance();
    try {
        log.LogDebug() << "Create component";
        if (path == nullptr) {
            // Thrown inside the try block so that a null path takes the same way out as other
            // failures: a fatal log line and a null result.
            throw std::invalid_argument("no configuration path");
        }
        // Built first, because the credentials factory and the TEE session factory both read its
        // token settings. It may be moved into the endpoint factory only after those reads, since
        // the pointer is null from then on.
        auto configuration = std::make_unique<Security_configuration>(std::string(path));
        auto credentials = std::make_unique<Credentials_factory>(configuration->token_settings().user_pin_file);
        auto policies = std::make_unique<Policy_factory>();
        auto session_managers = std::make_unique<Session_manager_factory>();
        auto tee = std::make_unique<Tee_session_factory>(configuration->token_settings());
        auto channels = std::make_unique<Tls_channel_factory>();
        auto callbacks = std::make_unique<Callbacks_factory>();
        auto factory = std::make_unique<Endpoint_factory>(std::move(configuration), std::move(credentials),
                                                          std::move(policies), std::move(session_managers),
                                                          std::move(tee), std::move(channels), std::move(callbacks));
        // Ownership passes to the caller as a raw pointer.
        return new nx::tls_manager_botan::Component(std::move(factory));
    } catch (const std::exception& error) {
        log.LogFatal() << "Create component failed: " << error.what();
    } catch (...) {
        log.LogFatal() << "Create component failed: unknown exception";
    }
    return nullptr;
}

} // namespace nx::tls_manager

// C linkage keeps the symbol name unmangled, so it can be looked up as plain create_component;
// default visibility exports it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) nx::tls_manager::Component* create_component(const char* path)
{
    return nx::tls_manager::create_component(path);
}
