#pragma once

#include <memory>
#include <vector>

#include "../core/thread_affinity_check.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"

namespace oz::com::connector {
class Client_impl;
class Registry;
class Service_impl;
} // namespace oz::com::connector

namespace nx::com::runtime::detail {

// The connector's record of one (service id, instance id) pair: its provider,
// the consumers waiting for it and whether it is offered. Lives as long as a
// Service_handle refers to it; used on the worker thread only.
class Service_instance_impl final : public Service_instance {
public:
    Service_instance_impl(Service_id service_id, Instance_id instance_id,
                          std::shared_ptr<const oz::com::connector::Registry> registry);
    ~Service_instance_impl() override;

    const Instance_id& get_instance_id() const override;
    const Service_id& get_service_id() const override;
    Service_instance_impl& access_impl() override;

    void set_service(const std::shared_ptr<oz::com::connector::Service_impl>& service);
    bool assigned_service_valid() const;

    void set_offered(bool offered);
    bool is_offered() const;

    // A client added while the instance is offered is served at once.
    void add_client(const std::shared_ptr<oz::com::connector::Client_impl>& client);
    // Hands the provider's connector to every living client.
    void notify_assigned_clients();
    void cleanup();

private:
    bool m_offered{false};
    const Service_id m_service_id;
    const Instance_id m_instance_id;
    std::weak_ptr<oz::com::connector::Service_impl> m_assigned_service;
    std::vector<std::weak_ptr<oz::com::connector::Client_impl>> m_assigned_clients;
    // Keeps the registry alive for as long as any instance is.
    std::shared_ptr<const oz::com::connector::Registry> m_registry;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace nx::com::runtime::detail
