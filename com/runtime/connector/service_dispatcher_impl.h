#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "nx/com/optional.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/caller.h"
#include "oz/com/connector/dispatcher_connection.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::connector {

class Client;
class Client_impl;
class Client_registry;
class Service_connector;

// The consumer side of one instance: waits in the registry for the provider,
// connects to it and carries calls, subscriptions and samples between the two.
// Its state lives on the executor's thread; the public operations check the
// ids on the caller's thread and post. Always owned by a std::shared_ptr.
class Service_dispatcher_impl final :
    public Gateway_service_dispatcher,
    public Service_dispatcher_connection,
    public std::enable_shared_from_this<Service_dispatcher_impl> {
public:
    using Call_promise_ptr = std::shared_ptr<nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>>>;
    using Promise_ptr = std::shared_ptr<nx::com::Promise<void>>;

    Service_dispatcher_impl(oz::com::service::logging::Logger& logger, Client_registry& registry, Client& client,
                            nx::com::runtime::Service_handle handle, std::vector<std::uint32_t> serialization_types,
                            bool request_update_on_subscription, std::shared_ptr<oz::com::Task_executor> executor,
                            nx::com::optional<Service_interface_description> description);
    ~Service_dispatcher_impl() override;

    Service_dispatcher_impl(const Service_dispatcher_impl&) = delete;
    Service_dispatcher_impl& operator=(const Service_dispatcher_impl&) = delete;

    nx::com::Future<void> start() override;
    nx::com::Future<void> stop() override;
    void subscribe_event(std::uint16_t event_id, bool update_on_subscription) override;
    void unsubscribe_event(std::uint16_t event_id) override;
    void request_event_update(std::uint16_t event_id) override;
    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply_handler&& reply) override;
    Service_interface_description get_service_interface_description() const override;
    // Access checks are made by a wrapper, not here; the provider is told
    // the identity with each call, from the next connection on.
    void set_identity(const oz::com::Identity& identity) override;
    void set_thread_safe_client() override;

    // From the provider, on the executor's thread.
    void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload, bool requested) override;
    void disconnect_service() override;
    void start_offer() override;
    void stop_offer() override;
    // Executor's thread, as the provider asks while it connects.
    oz::com::Identity consumer_identity() const override;

    const std::string& get_service_id() const;
    // Logs the incident and fails for an id at or above the bound. Any thread.
    bool check_id(std::uint16_t id, std::uint16_t upper_bound,
                  const oz::com::service::logging::Incident& incident) const;

    // The executor-thread halves of the public operations.
    void start_impl(const Promise_ptr& promise);
    void stop_impl(const Promise_ptr& promise);
    void subscribe_event_impl(std::uint16_t event_id, bool update_on_subscription);
    void unsubscribe_event_impl(std::uint16_t event_id);
    void request_event_update_impl(std::uint16_t event_id);
    void call_method_impl(const Call_promise_ptr& promise, std::uint16_t method_id,
                          nx::com::runtime::Serialized_payload payload, Reply_handler reply);
    void service_connected(std::unique_ptr<Client_dispatcher_connection> connection);

private:
    class Call_reply;

    // The worker-thread half of a call: the provider's handler, or the
    // answer of a provider that takes no calls.
    std::shared_ptr<nx::com::runtime::Method_call> call_on_worker(std::uint16_t method_id,
                                                                  nx::com::runtime::Serialized_payload payload,
                                                                  Reply_handler&& reply);

    void service_available(const std::weak_ptr<Service_connector>& connector);
    bool offered_and_connected() const;
    // Opens the direct path while offered and connected to a provider that
    // takes calls from any thread, and closes it otherwise. Worker thread.
    void update_direct_calls();
    // Hands one call to the provider and wraps what comes back. Any thread.
    // `released_anywhere`: the provider takes calls on any thread, so its
    // handle is let go where the consumer lets go of its own.
    std::shared_ptr<nx::com::runtime::Method_call> start_call(const Method_call_handler& handler, const Caller& caller,
                                                              std::uint16_t method_id,
                                                              nx::com::runtime::Serialized_payload payload,
                                                              Reply_handler&& reply, bool released_anywhere = false);
    template <typename Operation>
    void post_event_operation(Operation&& operation);

    oz::com::service::logging::Logger& m_logger;
    Client& m_client;
    const std::shared_ptr<oz::com::Task_executor> m_executor;
    const std::vector<std::uint32_t> m_serialization_types;
    std::unique_ptr<Client_dispatcher_connection> m_connection;
    // Written once on the executor's thread, read by callers on any thread:
    // the description in the low 32 bits, bit 32 set once it is known.
    std::atomic<std::uint64_t> m_interface_description;
    const bool m_request_update_on_subscription;
    Client_registry& m_registry;
    const nx::com::runtime::Service_handle m_handle;
    const std::string m_service_id;
    std::uint32_t m_serialization_type;
    std::shared_ptr<Client_impl> m_registration;
    // Whether m_registration is set, for replies given on other threads to a
    // thread-safe client; shared with them, as they may outlive this object.
    const std::shared_ptr<std::atomic<bool>> m_taking_replies;
    std::atomic<bool> m_thread_safe_client{false};
    bool m_offered{false};
    // Written and read on the worker thread only.
    Method_call_handler m_any_thread_handler;
    oz::com::Identity m_identity;
    // Who the connected provider sees on calls handed over on the worker.
    Caller m_caller;

    // The direct path: a caller on its own thread hands the call to the
    // provider under a shared lock, without a trip through the worker. The
    // worker takes the lock exclusively to open or close the path, so once
    // it closed it (stop, withdrawal, disconnection) no caller is inside.
    mutable std::shared_mutex m_direct_mutex;
    Method_call_handler m_direct_handler;
    Caller m_direct_caller;
    // Calls posted to the worker and not yet handed on: while there are any,
    // later calls are posted too, so one thread's calls keep their order.
    std::atomic<std::size_t> m_posted_calls{0};
};

} // namespace oz::com::connector
