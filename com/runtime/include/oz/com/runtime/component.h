#pragma once

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"

namespace oz::com {
class Payload_buffer_manager;
} // namespace oz::com

namespace oz::com::connector {
class Client_dispatcher_factory;
class Service_dispatcher_factory;
class Service_finder;
} // namespace oz::com::connector

namespace oz::com::runtime {

class Thread_pool_factory;

// The process runtime root: worker thread, thread pools, payload buffers, the
// registry component and the service connector of one process.
class Component : public nx::com::Interface {
public:
    // Once per root. The future fails or stays pending when the start does;
    // releasing it before it succeeded ends the process.
    virtual nx::com::Future<void> start() = 0;
    // At most once, after start. Releasing the future before the stop has
    // completed ends the process.
    virtual nx::com::Future<void> stop() = 0;

    // These three need a started root.
    virtual std::shared_ptr<oz::com::connector::Service_finder> get_service_finder() = 0;
    virtual std::shared_ptr<oz::com::connector::Client_dispatcher_factory> get_client_dispatcher_factory() = 0;
    virtual std::shared_ptr<oz::com::connector::Service_dispatcher_factory> get_service_dispatcher_factory() = 0;

    virtual std::shared_ptr<Thread_pool_factory> get_thread_pool_factory() = 0;
    virtual std::shared_ptr<oz::com::Payload_buffer_manager> get_payload_buffer_manager() = 0;
};

} // namespace oz::com::runtime
