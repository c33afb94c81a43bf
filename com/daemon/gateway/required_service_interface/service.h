#pragma once

// One remote SOME/IP service instance found through SD, registered with the
// connector as a local service instance: local calls become SOME/IP requests
// over the instance's own protocol client, local event subscriptions SD
// eventgroup subscriptions, received notifications local samples. Worker
// thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nx/com/future.h"
#include "oz/com/bridge/someip/gateway/tables.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/bridge/someip/sd/required_service.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/service.h"
#include "oz/com/service/chrono/timer.h"

namespace oz::com::connector {
class Client_dispatcher_factory;
}
namespace oz::com::service::logging {
class Logger;
}

namespace oz::com::bridge::someip::gateway::required_service_interface {

class Service;

struct Pending_call {
    bool used{false};
    std::uint16_t session_id{0};
    // Present while the call waits for its answer.
    oz::com::connector::Reply_handler reply;
    // Bounds the wait when the method has a time-out.
    std::unique_ptr<oz::com::service::chrono::Timer> deadline;
};

class Method {
public:
    Method(std::shared_ptr<oz::com::service::logging::Logger> logger, const Method_mapping& record,
           protocol::Client& client, oz::com::service::chrono::Timer_factory* timers);

    struct Sent {
        bool accepted{false};
        std::size_t slot{0};
        std::uint16_t session_id{0};
    };
    Sent send_request(nx::com::runtime::Serialized_payload payload, oz::com::connector::Reply_handler&& reply);
    void release_pending_call(std::size_t slot, std::uint16_t session_id);
    // The answer takes the payload over.
    void handle_response(protocol::Message_rx&& message);
    // Answers every waiting call with `code` and frees its slot.
    void abandon_all(std::uint8_t code);
    std::size_t slot_count() const noexcept { return m_slots.size(); }

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    const Method_mapping& m_record;
    protocol::Client& m_client;
    oz::com::service::chrono::Timer_factory* m_timers;
    std::uint16_t m_next_session{1};
    std::vector<Pending_call> m_slots;
    // The slots in use, kept with them: the limit is checked on every call.
    std::size_t m_used{0};
};

class Eventgroup;

class Eventgroup_subscription {
public:
    explicit Eventgroup_subscription(Eventgroup& eventgroup) : m_eventgroup(eventgroup) {}
    ~Eventgroup_subscription();
    Eventgroup_subscription(const Eventgroup_subscription&) = delete;
    Eventgroup_subscription& operator=(const Eventgroup_subscription&) = delete;

private:
    Eventgroup& m_eventgroup;
};

class Eventgroup {
public:
    Eventgroup(std::shared_ptr<oz::com::service::logging::Logger> logger, const Eventgroup_mapping& record,
               sd::Required_service& sd_service, protocol::Client& client);

    std::unique_ptr<Eventgroup_subscription> subscribe();
    void unsubscribe();
    std::int32_t subscribers() const noexcept { return m_subscribers; }

private:
    void state_changed(bool subscribed, const nx::com::optional<oz::com::service::net::Endpoint>& multicast);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::int32_t m_subscribers{0};
    const Eventgroup_mapping& m_record;
    sd::Required_service& m_sd_service;
    protocol::Client& m_client;
    std::unique_ptr<sd::Required_service::Eventgroup_subscription> m_requested;
    std::shared_ptr<protocol::Server_connection> m_multicast;
};

class Event {
public:
    Event(const Event_mapping& record, oz::com::connector::Gateway_client_dispatcher& dispatcher,
          Eventgroup& eventgroup);

    void update_subscription(nx::com::runtime::Event_state state, bool update_on_subscription);
    void notify(const nx::com::runtime::Serialized_payload& payload);
    std::vector<nx::com::runtime::Serialized_payload> cached_event_values() const;

private:
    const Event_mapping& m_record;
    oz::com::connector::Gateway_client_dispatcher& m_dispatcher;
    Eventgroup& m_eventgroup;
    bool m_caching{false};
    nx::com::runtime::Serialized_payload m_cached;
    std::unique_ptr<Eventgroup_subscription> m_subscription;
};

class Service final : public oz::com::connector::Service {
public:
    enum class State : std::uint8_t { created = 0, connecting = 1, available = 2, stopped = 3 };

    Service(const Configuration& configuration, oz::com::connector::Client_dispatcher_factory& dispatchers,
            std::unique_ptr<protocol::Client> client, std::unique_ptr<sd::Required_service> sd_service,
            std::string instance_id, nx::com::optional<oz::com::service::net::Endpoint> remote_udp,
            nx::com::optional<oz::com::service::net::Endpoint> remote_tcp,
            std::unique_ptr<oz::com::service::chrono::Timer> timer,
            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
            std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    nx::com::Future<void> start();
    void connect();
    void handle_offer(const sd::Offer_entry& entry);
    void handle_subscribe_ack(const sd::Subscribe_ack_entry& entry);
    nx::com::Future<void> stop();

    State state() const noexcept { return m_state; }
    const std::string& instance_id() const noexcept { return m_instance_id; }

    oz::com::connector::Method_call_handler get_method_call_handler() override;
    nx::com::runtime::Event_state event_subscription_changed(std::uint16_t event_id,
                                                             nx::com::runtime::Event_state state) override;
    std::vector<nx::com::runtime::Serialized_payload> request_event_update(std::uint16_t event_id) override;
    void set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types) override;

private:
    // The handler the connector takes for each call. Too large for
    // std::function's own storage, so each copy takes its place from the
    // recycled blocks rather than from the heap.
    struct Call_handler {
        Service* service;
        std::weak_ptr<bool> alive;

        std::shared_ptr<nx::com::runtime::Method_call> operator()(std::uint16_t method_id,
                                                                  nx::com::runtime::Serialized_payload payload,
                                                                  oz::com::connector::Reply_handler&& reply) const;
        static void* operator new(std::size_t bytes);
        static void operator delete(void* block, std::size_t bytes) noexcept;
    };

    void connect_service();
    void connection_state(protocol::Client::Connection_state state);
    void retry_later();
    void set_available();
    void set_unavailable();
    void handle_message(protocol::Message_rx&& message);
    std::shared_ptr<nx::com::runtime::Method_call> call_method(std::uint16_t method_id,
                                                               nx::com::runtime::Serialized_payload payload,
                                                               oz::com::connector::Reply_handler&& reply);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    State m_state{State::created};
    const Configuration& m_configuration;
    std::unique_ptr<protocol::Client> m_client;
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> m_dispatcher;
    std::unique_ptr<sd::Required_service> m_sd_service;
    std::shared_ptr<protocol::Server_connection> m_connection;
    std::vector<Method> m_methods;
    std::vector<Eventgroup> m_eventgroups;
    std::vector<Event> m_events;
    std::unique_ptr<oz::com::service::chrono::Timer> m_timer;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timers;
    std::string m_instance_id;
    // Set while connect runs: a state reported from inside it waits here.
    bool m_connect_running{false};
    std::optional<protocol::Client::Connection_state> m_early_state;
    // Counts the times the instance became available, so that a call handle
    // of an earlier connection never frees a slot of a later one.
    std::uint64_t m_epoch{0};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace oz::com::bridge::someip::gateway::required_service_interface
