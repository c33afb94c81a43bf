#include "service.h"

#include <algorithm>
#include <string>

#include "nx/com/recycling_allocator.h"
#include "nx/com/runtime/method_call.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/logger.h"
#include "provided_service/objects.h"

namespace oz::com::bridge::someip::gateway::required_service_interface {

namespace {

using nx::com::runtime::Event_state;
using nx::com::runtime::Serialized_payload;
using oz::com::service::logging::Incident;
using oz::com::service::net::Endpoint;

constexpr Incident limit_exceeded{0x0302, "System limit exceeded. Method call dropped."};
constexpr Incident reply_invalid_client{0x0402, "Method reply invalid. client id:"};
constexpr Incident reply_invalid_session{0x0502, "Method reply invalid. session id:"};
constexpr Incident method_config_invalid{0x0602, "Method config invalid."};
constexpr Incident event_config_invalid{0x0702, "Event config invalid."};
constexpr Incident multicast_over_tcp{0x0902, "Ignored attempt to subscribe over multicast to a TCP server."};

constexpr std::size_t initial_slots = 10;
constexpr auto reconnect_delay = std::chrono::milliseconds(500);

// Local result codes of calls that got no answer from the remote instance.
constexpr std::uint8_t code_remote_error = 128;
constexpr std::uint8_t code_limit = 130;
constexpr std::uint8_t code_gone = 255;

std::uint8_t result_of(std::uint8_t message_type, std::uint8_t return_code) noexcept
{
    if (message_type == protocol::message_type::response && return_code == 0) {
        return 0;
    }
    if (return_code >= 0x20 && return_code <= 0x5E) {
        return static_cast<std::uint8_t>(return_code - 31);
    }
    return code_remote_error;
}

// The bytes outlive the receive buffer they came in.
Serialized_payload copy_of(const Serialized_payload& payload)
{
    auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(payload.payload.begin, payload.payload.end);
    return {payload.serialization_type, nx::com::runtime::Payload_view(std::move(buffer))};
}

// The release lives in the handle itself: one recycled block per call.
template <typename Release>
class Method_call_impl final : public nx::com::runtime::Method_call {
public:
    explicit Method_call_impl(Release release) : m_release(std::move(release)) {}
    ~Method_call_impl() override { m_release(); }

    Method_call_impl(const Method_call_impl&) = delete;
    Method_call_impl& operator=(const Method_call_impl&) = delete;

private:
    Release m_release;
};

template <typename Release>
std::shared_ptr<nx::com::runtime::Method_call> make_method_call(Release release)
{
    return nx::com::make_recycled<Method_call_impl<Release>>(std::move(release));
}

} // namespace

Method::Method(std::shared_ptr<oz::com::service::logging::Logger> logger, const Method_mapping& record,
               protocol::Client& client, oz::com::service::chrono::Timer_factory* timers)
    : m_logger(std::move(logger)), m_record(record), m_client(client), m_timers(timers), m_slots(initial_slots)
{}

Method::Sent Method::send_request(Serialized_payload payload, oz::com::connector::Reply_handler&& reply)
{
    Sent sent;
    protocol::Message_tx request;
    if (reply) {
        // The limit counts calls waiting, also when it is below the slots
        // there are to start with.
        if (m_used >= m_record.max_pending_calls) {
            reply(code_limit, {});
            m_logger->log(limit_exceeded);
            return sent;
        }
        auto slot = std::find_if(m_slots.begin(), m_slots.end(), [](const Pending_call& call) { return !call.used; });
        if (slot == m_slots.end()) {
            m_slots.emplace_back();
            slot = std::prev(m_slots.end());
        }
        slot->used = true;
        ++m_used;
        slot->session_id = m_next_session;
        slot->reply = std::move(reply);
        sent = {true, static_cast<std::size_t>(slot - m_slots.begin()), m_next_session};
        if (m_record.timeout != 0 && m_timers != nullptr) {
            // Without a bound a caller of a remote instance that went silent
            // would wait for ever.
            slot->deadline = m_timers->create_timer();
            slot->deadline->start(std::chrono::milliseconds(m_record.timeout),
                                  [this, index = sent.slot, session = sent.session_id] {
                                      auto& call = m_slots[index];
                                      if (call.used && call.session_id == session && call.reply) {
                                          auto answer = std::move(call.reply);
                                          call.reply = nullptr;
                                          answer(code_remote_error, {});
                                      }
                                  });
        }
        request.header.set_client_id(static_cast<std::uint16_t>(sent.slot));
        request.header.set_message_type(protocol::message_type::request);
    } else {
        request.header.set_client_id(0);
        request.header.set_message_type(protocol::message_type::request_no_return);
    }
    request.header.set_method_id(m_record.someip_id);
    request.header.set_session_id(m_next_session);
    request.header.set_payload_size(payload.payload.size());
    request.payload = std::move(payload);
    m_client.send(request);
    m_next_session = m_next_session == 0xFFFF ? 1 : static_cast<std::uint16_t>(m_next_session + 1);
    return sent;
}

void Method::release_pending_call(std::size_t slot, std::uint16_t session_id)
{
    if (slot < m_slots.size() && m_slots[slot].used && m_slots[slot].session_id == session_id) {
        m_slots[slot] = Pending_call{};
        --m_used;
    }
}

void Method::handle_response(protocol::Message_rx&& message)
{
    const std::uint16_t client_id = message.header.client_id();
    if (client_id >= m_slots.size() || !m_slots[client_id].used) {
        m_logger->log(reply_invalid_client, std::to_string(client_id));
        return;
    }
    auto& call = m_slots[client_id];
    const std::uint16_t session_id = message.header.session_id();
    // A slot whose call was answered already takes no second answer: a
    // datagram that arrives twice must not complete a call twice.
    if (session_id != call.session_id || !call.reply) {
        m_logger->log(reply_invalid_session, std::to_string(session_id));
        return;
    }
    auto answer = std::move(call.reply);
    call.reply = nullptr;
    call.deadline.reset();
    answer(result_of(message.header.message_type(), message.header.return_code()), std::move(message.payload));
}

void Method::abandon_all(std::uint8_t code)
{
    for (auto& call : m_slots) {
        if (call.used) {
            auto answer = std::move(call.reply);
            call = Pending_call{};
            --m_used;
            if (answer) {
                answer(code, {});
            }
        }
    }
}

Eventgroup_subscription::~Eventgroup_subscription() { m_eventgroup.unsubscribe(); }

Eventgroup::Eventgroup(std::shared_ptr<oz::com::service::logging::Logger> logger, const Eventgroup_mapping& record,
                       sd::Required_service& sd_service, protocol::Client& client)
    : m_logger(std::move(logger)), m_record(record), m_sd_service(sd_service), m_client(client)
{}

std::unique_ptr<Eventgroup_subscription> Eventgroup::subscribe()
{
    if (m_subscribers == 0) {
        const Endpoint& local = m_client.local_endpoint();
        nx::com::optional<Endpoint> udp;
        nx::com::optional<Endpoint> tcp;
        if (m_record.protocol == Endpoint::protocol_udp && local.protocol() == Endpoint::protocol_udp) {
            udp = local;
        }
        if (m_record.protocol == Endpoint::protocol_tcp && local.protocol() == Endpoint::protocol_tcp) {
            tcp = local;
        }
        m_requested = m_sd_service.request_eventgroup(
            {m_record.someip_id, m_record.time_to_live},
            [this](bool subscribed, const nx::com::optional<Endpoint>& multicast) {
                state_changed(subscribed, multicast);
            },
            udp, tcp);
    }
    ++m_subscribers;
    return std::make_unique<Eventgroup_subscription>(*this);
}

void Eventgroup::unsubscribe()
{
    if (--m_subscribers == 0) {
        m_requested.reset();
        m_multicast.reset();
    }
}

void Eventgroup::state_changed(bool subscribed, const nx::com::optional<Endpoint>& multicast)
{
    if (!subscribed) {
        m_multicast.reset();
        return;
    }
    if (!multicast.has_value() || m_multicast) {
        return;
    }
    m_multicast = m_client.connect_multicast_impl(provided_service::with_scope(multicast.value(), m_record.scope_id));
    if (!m_multicast) {
        m_logger->log(multicast_over_tcp);
    }
}

Event::Event(const Event_mapping& record, oz::com::connector::Gateway_client_dispatcher& dispatcher,
             Eventgroup& eventgroup)
    : m_record(record), m_dispatcher(dispatcher), m_eventgroup(eventgroup)
{}

void Event::update_subscription(Event_state state, bool update_on_subscription)
{
    if (state != Event_state::subscribed) {
        m_subscription.reset();
        return;
    }
    if (update_on_subscription) {
        m_caching = true;
        m_cached = {};
    }
    // The new subscription first, so the eventgroup never drops to zero on
    // the way.
    auto replaced = std::exchange(m_subscription, m_eventgroup.subscribe());
    replaced.reset();
}

void Event::notify(const Serialized_payload& payload)
{
    if (m_caching) {
        m_cached = copy_of(payload);
    }
    m_dispatcher.update_event(m_record.internal_id, {payload});
}

std::vector<Serialized_payload> Event::cached_event_values() const
{
    if (m_caching && !m_cached.payload.empty()) {
        return {copy_of(m_cached)};
    }
    return {};
}

Service::Service(const Configuration& configuration, oz::com::connector::Client_dispatcher_factory& dispatchers,
                 std::unique_ptr<protocol::Client> client, std::unique_ptr<sd::Required_service> sd_service,
                 std::string instance_id, nx::com::optional<Endpoint> remote_udp,
                 nx::com::optional<Endpoint> remote_tcp, std::unique_ptr<oz::com::service::chrono::Timer> timer,
                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                 std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_configuration(configuration), m_client(std::move(client)),
      m_sd_service(std::move(sd_service)), m_timer(std::move(timer)), m_timers(std::move(timers)),
      m_instance_id(std::move(instance_id))
{
    if (m_configuration.local_endpoint.protocol() == Endpoint::protocol_udp && remote_udp.has_value()) {
        m_client->set_remote_endpoint(remote_udp.value());
    } else if (remote_tcp.has_value()) {
        m_client->set_remote_endpoint(remote_tcp.value());
    }
    m_methods.reserve(m_configuration.methods.size());
    m_eventgroups.reserve(m_configuration.eventgroups.size());
    m_events.reserve(m_configuration.events.size());
    const oz::com::connector::Service_interface_description description(
        (static_cast<std::uint32_t>(handle_count(m_configuration.methods)) << 16) |
        handle_count(m_configuration.events));
    m_dispatcher = dispatchers.create_gateway_client_dispatcher_no_iam(*this, m_configuration.service_id, m_instance_id,
                                                                       {0}, description);
}

Service::~Service()
{
    *m_alive = false;
    for (auto& method : m_methods) {
        method.abandon_all(code_gone);
    }
}

nx::com::Future<void> Service::start()
{
    m_client->set_message_handler([this](protocol::Message_rx&& message) { handle_message(std::move(message)); });
    return m_dispatcher->start();
}

void Service::connect()
{
    m_state = State::connecting;
    connect_service();
}

void Service::connect_service()
{
    if (m_state != State::connecting) {
        return;
    }
    m_early_state.reset();
    m_connect_running = true;
    auto connection = m_client->connect([this](protocol::Client::Connection_state state) { connection_state(state); });
    m_connect_running = false;
    if (!connection) {
        // Nothing to wait for: without a retry the instance would stay
        // unreachable until it is offered anew.
        retry_later();
        return;
    }
    m_connection = std::move(connection);
    if (m_early_state == protocol::Client::Connection_state::connected) {
        set_available();
    } else if (m_early_state.has_value()) {
        connection_state(*m_early_state);
    }
}

void Service::connection_state(protocol::Client::Connection_state state)
{
    if (m_connect_running) {
        m_early_state = state;
        return;
    }
    if (state == protocol::Client::Connection_state::connected) {
        set_available();
        return;
    }
    set_unavailable();
    m_timer->start(std::chrono::milliseconds(0), [this] {
        m_connection.reset();
        retry_later();
    });
}

void Service::retry_later()
{
    m_timer->start(reconnect_delay, [this] { connect_service(); });
}

void Service::set_available()
{
    if (m_state != State::connecting) {
        return;
    }
    ++m_epoch;
    m_dispatcher->set_identity(m_connection ? m_connection->remote_identity() : oz::com::Identity{});
    m_methods.clear();
    for (const auto& record : m_configuration.methods) {
        m_methods.emplace_back(m_logger, record, *m_client, m_timers.get());
    }
    m_eventgroups.clear();
    m_events.clear();
    for (const auto& record : m_configuration.eventgroups) {
        m_eventgroups.emplace_back(m_logger, record, *m_sd_service, *m_client);
    }
    for (const auto& record : m_configuration.events) {
        if (m_eventgroups.empty()) {
            break;
        }
        const std::size_t group = std::min<std::size_t>(record.eventgroup_index, m_eventgroups.size() - 1);
        m_events.emplace_back(record, *m_dispatcher, m_eventgroups[group]);
    }
    m_dispatcher->start_offer();
    m_state = State::available;
}

void Service::set_unavailable()
{
    if (m_state != State::available) {
        return;
    }
    m_state = State::connecting;
    m_dispatcher->stop_offer();
    m_events.clear();
    m_eventgroups.clear();
    for (auto& method : m_methods) {
        method.abandon_all(code_gone);
    }
    m_methods.clear();
    m_dispatcher->set_identity(oz::com::Identity{});
}

nx::com::Future<void> Service::stop()
{
    set_unavailable();
    m_state = State::stopped;
    m_timer.reset();
    m_connection.reset();
    m_client.reset();
    m_sd_service.reset();
    return m_dispatcher->stop();
}

void Service::handle_offer(const sd::Offer_entry& entry)
{
    if (m_state != State::created && m_sd_service) {
        m_sd_service->offer_indication(entry);
    }
}

void Service::handle_subscribe_ack(const sd::Subscribe_ack_entry& entry)
{
    if (m_sd_service) {
        m_sd_service->subscribe_ack_indication(entry);
    }
}

std::shared_ptr<nx::com::runtime::Method_call>
Service::Call_handler::operator()(std::uint16_t method_id, Serialized_payload payload,
                                  oz::com::connector::Reply_handler&& reply) const
{
    if (alive.expired() || service->m_state != State::available) {
        return {};
    }
    return service->call_method(method_id, std::move(payload), std::move(reply));
}

void* Service::Call_handler::operator new(std::size_t bytes) { return nx::com::recycling::allocate(bytes); }

void Service::Call_handler::operator delete(void* block, std::size_t bytes) noexcept
{
    nx::com::recycling::deallocate(block, bytes);
}

oz::com::connector::Method_call_handler Service::get_method_call_handler()
{
    return Call_handler{this, std::weak_ptr<bool>(m_alive)};
}

std::shared_ptr<nx::com::runtime::Method_call> Service::call_method(std::uint16_t method_id, Serialized_payload payload,
                                                                    oz::com::connector::Reply_handler&& reply)
{
    if (method_id >= m_methods.size()) {
        return {};
    }
    const auto sent = m_methods[method_id].send_request(std::move(payload), std::move(reply));
    return make_method_call(
        [this, alive = std::weak_ptr<bool>(m_alive), method_id, sent, epoch = m_epoch] {
            if (!alive.expired() && sent.accepted && m_state == State::available && epoch == m_epoch &&
                method_id < m_methods.size()) {
                m_methods[method_id].release_pending_call(sent.slot, sent.session_id);
            }
        });
}

Event_state Service::event_subscription_changed(std::uint16_t event_id, Event_state state)
{
    if (m_state != State::available || event_id >= m_events.size()) {
        return Event_state::not_subscribed;
    }
    m_events[event_id].update_subscription(state, m_dispatcher->event_update_on_subscription_requested(event_id));
    return state;
}

std::vector<Serialized_payload> Service::request_event_update(std::uint16_t event_id)
{
    if (m_state != State::available || event_id >= m_events.size()) {
        return {};
    }
    return m_events[event_id].cached_event_values();
}

void Service::set_event_serialization_types(std::uint16_t, const std::vector<std::uint32_t>&) {}

void Service::handle_message(protocol::Message_rx&& message)
{
    if (m_state != State::available) {
        return;
    }
    const auto type = message.header.message_type();
    const auto id = message.header.method_id();
    if (type == protocol::message_type::notification) {
        const auto internal = internal_id_of(find_id_mapping(m_configuration.events, id));
        if (!internal || *internal >= m_events.size()) {
            m_logger->log(event_config_invalid, std::to_string(id));
            return;
        }
        m_events[*internal].notify(message.payload);
        return;
    }
    if (type == protocol::message_type::response || type == protocol::message_type::error) {
        const auto internal = internal_id_of(find_id_mapping(m_configuration.methods, id));
        if (!internal || *internal >= m_methods.size()) {
            m_logger->log(method_config_invalid, std::to_string(id));
            return;
        }
        m_methods[*internal].handle_response(std::move(message));
    }
}

} // namespace oz::com::bridge::someip::gateway::required_service_interface
