#include "remote_port.h"

#include <algorithm>
#include <utility>

#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/service/rpc/deserializer.h"
#include "oz/com/task_executor.h"
#include "../protocol.h"
#include "daemon_incidents.h"
#include "oz/com/service/logging/logger.h"
#include "server.h"

namespace oz::com::registry {

namespace method = protocol::method;

namespace {

std::size_t name_bytes(const Service& service)
{
    return service.service_id.to_string().size() + service.instance_id.to_string().size();
}

} // namespace

Remote_port::Remote_port(Server& server, std::shared_ptr<oz::com::service::rpc::Connection> connection,
                         std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> allocation,
                         std::shared_ptr<oz::com::Task_executor> task_executor, Status_handler status_handler,
                         std::unique_ptr<Registry_shares::Account> account,
                         std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_task_executor(std::move(task_executor)), m_logger(std::move(logger)), m_server(server),
      m_connection(std::move(connection)), m_allocation(std::move(allocation)),
      m_endpoint(m_allocation->get_endpoint()), m_status_handler(std::move(status_handler)),
      m_account(std::move(account))
{}

Remote_port::~Remote_port()
{
    // Normally stopped already. A port destroyed without stop must still not
    // leave its pointer in the server's tables; stopping also silences the
    // handlers and the status callback, which hold this port by plain
    // pointer.
    try {
        stop();
    } catch (...) {
        m_connection->stop();
    }
}

void Remote_port::start()
{
    m_account->set_closer([this] { give_way(); });
    // A provider others were told of, or a consumer a provider answered,
    // is not closed to make room.
    m_account->set_in_use([this] { return m_server.linked(*this); });
    // A process gone before its end was read is not counted against the
    // next one of its own or of its user.
    m_account->set_ender([this] { return end_if_gone(); });
    m_connection->set_status_callback([this](Status status) { on_status(status); });
    m_connection->register_method_impl(method::connect, [this](Deserializer& in) { on_connect(in); });
    m_connection->register_method_impl(method::register_service, [this](Deserializer& in) { on_register_service(in); });
    m_connection->register_method_impl(method::unregister_service,
                                       [this](Deserializer& in) { on_unregister_service(in); });
    m_connection->register_method_impl(method::request_service_proxy,
                                       [this](Deserializer& in) { on_request_service_proxy(in); });
    m_connection->register_method_impl(method::subscribe_find_notification,
                                       [this](Deserializer& in) { on_subscribe_find_notification(in); });
}

void Remote_port::stop()
{
    // Moved out first: each withdrawal tells other ports, and may tell this
    // one, while the vector is already empty.
    auto registrations = std::move(m_registrations);
    m_registrations.clear();
    for (auto& registration : registrations) {
        registration.registration.reset();
    }
    m_server.remove_request_service_proxy_request(*this);
    m_server.remove_find_notification_request(*this);
    m_account->give_back_all();
    m_connection->stop();
}

void Remote_port::on_status(Status status)
{
    if (status == Status::connection_established || !m_status_handler) {
        return;
    }
    // Posted: the handler stops and destroys this port and, with it, the
    // connection that is reporting right now.
    m_task_executor->post([handler = std::move(m_status_handler), port = this, status] { handler(port, status); });
    m_status_handler = nullptr;
}

void Remote_port::give_way()
{
    m_logger->log(m_account->gave_way_to_own_user() ? daemon_incidents::dropped_for_own_user
                                                    : daemon_incidents::dropped_for_room,
                  m_endpoint.to_string());
    // Gives everything back now, while the newcomer waits for it; the port
    // itself goes later, as any port whose connection ends.
    stop();
    on_status(Status::connection_declined);
}

bool Remote_port::end_if_gone()
{
    // Its end reported, and its stop posted behind what runs now; or its
    // process gone before the connection has read that far.
    if (m_status_handler && !m_connection->peer_has_hung_up()) {
        return false;
    }
    stop();
    on_status(Status::connection_closed);
    return true;
}

void Remote_port::tell_refusal(Registry_shares::Kind kind)
{
    if (!m_account->first_refusal(kind)) {
        return;
    }
    m_logger->log(kind == Registry_shares::Kind::find ? daemon_incidents::proxy_request_refused
                                                      : daemon_incidents::registration_refused,
                  m_endpoint.to_string() + ": " + m_account->last_refusal());
}

void Remote_port::create_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service)
{
    m_connection->invoke_impl(method::create_service_proxy,
                              protocol::encode(protocol::Create_service_proxy{
                                  provider, service.service_id, service.instance_id, service.registration_id.value()}));
}

void Remote_port::unregister_service(const Service& service)
{
    m_connection->invoke_impl(method::unregister_service,
                              protocol::encode(protocol::Unregister_service{service.service_id, service.instance_id,
                                                                            service.registration_id.value()}));
}

const oz::com::service::net::Endpoint& Remote_port::get_bridge_ipc_endpoint_address() const { return m_endpoint; }

void Remote_port::on_connect(Deserializer&)
{
    m_account->touch();
    m_connection->invoke_impl(method::connect_result, protocol::encode(protocol::Connect_result{m_endpoint}));
}

void Remote_port::on_register_service(Deserializer& in)
{
    const auto message = protocol::decode_service_ids(in);
    m_account->touch();
    Service service{message.service_id, message.instance_id, std::nullopt};
    const auto refuse = [&] {
        m_connection->invoke_impl(method::register_service_result,
                                  protocol::encode(protocol::Register_service_result{
                                      message.service_id, message.instance_id, 0xFFFF, false}));
    };
    // Refused as a duplicate is: the process learns it at once and goes on.
    if (!m_account->take(Registry_shares::Kind::registration, name_bytes(service))) {
        tell_refusal(Registry_shares::Kind::registration);
        refuse();
        return;
    }
    const auto id = m_server.register_remote_service(service, *this, !m_told_duplicate);
    if (!id) {
        m_told_duplicate = true;
        m_account->give_back(Registry_shares::Kind::registration, name_bytes(service));
        refuse();
        return;
    }
    // The handle first: from here on, whatever fails withdraws the
    // registration instead of leaving it behind without an owner.
    auto registration =
        std::make_unique<Port_registration>(&m_server, Service{message.service_id, message.instance_id, *id});
    m_connection->invoke_impl(
        method::register_service_result,
        protocol::encode(protocol::Register_service_result{message.service_id, message.instance_id, *id, true}));
    m_registrations.push_back(Service_registration{std::move(service), std::move(registration)});
    // Closing the connection would end the process and withdraw what it
    // offers: while it holds anything, its place is not handed over.
    m_connection->hold();
}

void Remote_port::on_unregister_service(Deserializer& in)
{
    const auto message = protocol::decode_unregister_service(in);
    m_account->touch();
    const Service wanted{message.service_id, message.instance_id, std::nullopt};
    const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                                    [&](const Service_registration& entry) { return entry.service == wanted; });
    if (found == m_registrations.end()) {
        return;
    }
    // Out of the vector before the withdrawal tells anybody.
    auto withdrawn = std::move(found->registration);
    m_registrations.erase(found);
    withdrawn.reset();
    m_account->give_back(Registry_shares::Kind::registration, name_bytes(wanted));
    m_connection->let_go();
}

void Remote_port::on_request_service_proxy(Deserializer& in)
{
    if (!m_status_handler) {
        // Its end is under way already; nothing it asks for is kept.
        return;
    }
    const auto message = protocol::decode_service_ids(in);
    m_account->touch();
    const Service service{message.service_id, message.instance_id, std::nullopt};
    if (m_server.holds_request_service_proxy(*this, service)) {
        // The repeat is the first.
        return;
    }
    if (!m_account->take(Registry_shares::Kind::find, name_bytes(service))) {
        // This find is refused, not the process: what it holds stays, and
        // it may ask again once it holds less.
        tell_refusal(Registry_shares::Kind::find);
        m_connection->invoke_impl(
            method::service_proxy_refused,
            protocol::encode(protocol::Service_ids{message.service_id, message.instance_id}));
        return;
    }
    m_server.request_service_proxy(*this, service);
    m_connection->hold();
}

void Remote_port::on_subscribe_find_notification(Deserializer&)
{
    m_account->touch();
    // One subscription however often it asks.
    if (!std::exchange(m_subscribed, true)) {
        m_connection->hold();
    }
    m_server.subscribe_find_notification(
        *this, [this](nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id) {
            m_connection->invoke_impl(
                method::find_notification,
                protocol::encode(protocol::Service_ids{std::move(service_id), std::move(instance_id)}));
        });
}

} // namespace oz::com::registry
