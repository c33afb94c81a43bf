#pragma once

#include <memory>
#include <string>

namespace oz::com {
class Payload_buffer_manager;
} // namespace oz::com

namespace oz::com::connector {
class Client_dispatcher_factory;
class Service_dispatcher_factory;
class Service_finder;
} // namespace oz::com::connector

namespace oz::com::runtime {

class Component;
class Thread_pool_factory;

// Keeps one runtime root per process. A program either holds an object of
// this class for as long as it uses the middleware, or brackets that time with
// startup() and shutdown(); the static accessors serve everything else.
//
// The first holder must be made on one thread before other threads use the
// accessors; nothing here takes a lock.
class Component_singleton {
public:
    // Shares the process's root, or creates and starts one. An empty endpoint
    // text selects the daemon's default socket.
    Component_singleton(bool stub_mode, const std::string& endpoint);
    // Daemon mode at the given socket path ("" for the default path), as an
    // abstract socket name when `abstract_socket` is set.
    Component_singleton(const std::string& daemon_path, bool abstract_socket);
    // Makes `component` the process's root; does not start it.
    explicit Component_singleton(const std::shared_ptr<Component>& component);
    // Stops the root and waits for the stop (at most 20 s); never throws.
    ~Component_singleton();

    Component_singleton(const Component_singleton&) = delete;
    Component_singleton& operator=(const Component_singleton&) = delete;

    // A second call keeps the root the first one made.
    static void startup(bool stub_mode, const std::string& endpoint);
    // Stops the root held by startup() and lets it go; nothing without one.
    // Throws oz::com::Illegal_state_exception on the root's own worker
    // thread, where the stop could never complete.
    static void shutdown();

    // The process's root. Throws oz::com::Illegal_state_exception when no
    // holder keeps one alive. The pointer is valid while a holder keeps it.
    static Component* get();
    static std::shared_ptr<oz::com::connector::Service_finder> get_service_finder();
    static std::shared_ptr<oz::com::connector::Client_dispatcher_factory> get_client_dispatcher_factory();
    static std::shared_ptr<oz::com::connector::Service_dispatcher_factory> get_service_dispatcher_factory();
    static std::shared_ptr<Thread_pool_factory> get_thread_pool_factory();
    static std::shared_ptr<oz::com::Payload_buffer_manager> get_payload_buffer_manager();

    // The live root, else a new one made and started with these arguments
    // (waiting at most 10 s for the start). Exceptions of construction and
    // start pass through.
    static std::shared_ptr<Component> get_or_create_instance(bool stub_mode, const std::string& endpoint);

private:
    std::shared_ptr<Component> component;
};

} // namespace oz::com::runtime
