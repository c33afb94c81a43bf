// The registry client's connection to the daemon: start, stop, the status
// handlers and the installation of the incoming message handlers.

#include <exception>
#include <string>
#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/exceptions.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/connection_factory.h"
#include "protocol.h"
#include "proxy_incidents.h"
#include "remote_port_proxy.h"
#include "oz/com/completed_future.h"

namespace oz::com::registry {

Remote_port_proxy::Remote_port_proxy(oz::com::service::net::Endpoint daemon_endpoint,
                                     std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                                     std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_daemon_endpoint(std::move(daemon_endpoint)),
      m_connection_factory(std::move(connection_factory))
{}

Remote_port_proxy::~Remote_port_proxy()
{
    // Nothing may be delivered into a client that is going away. An
    // unanswered start is broken with the promise, after the members that
    // its continuation does not need.
    if (m_connection) {
        m_connection->stop();
    }
}

nx::com::Future<void> Remote_port_proxy::start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc)
{
    // Taken first: a second start fails here, before it disturbs the first.
    auto connected = m_connection_promise.get_future();
    m_ipc = std::move(ipc);
    m_connection = m_connection_factory->create_connection(protocol::interface_id);
    install_connecting_status_handler();
    register_rpc_connect_result();
    register_rpc_create_service_proxy();
    register_rpc_register_service_result();
    register_rpc_find_notification();
    register_rpc_unregister_service();
    register_rpc_service_proxy_refused();

    auto started = connected.then([logger = m_logger](nx::com::Future<void>&& answer) {
        // A failed, stopped or abandoned connection must not read as success.
        answer.get();
        logger->log(proxy_incidents::connecting_succeeded);
    });
    m_start_pending = true;

    m_connection->expect_first_frame_within(answer_time_limit);
    if (!m_connection->connect_to(m_daemon_endpoint) && m_start_pending) {
        // No status would ever follow, and the process would wait for the
        // daemon forever; report it like a connection that failed.
        on_connecting_status(Status::connection_error);
    }
    return started;
}

nx::com::Future<void> Remote_port_proxy::stop()
{
    drop_connection();
    fail_start("registry client stopped before the daemon answered", nullptr);
    if (!m_ipc) {
        return oz::com::completed_future();
    }
    return m_ipc->stop();
}

void Remote_port_proxy::install_connecting_status_handler()
{
    m_connection->set_status_callback([weak = weak_from_this()](Status status) {
        if (const auto self = weak.lock()) {
            self->on_connecting_status(status);
        }
    });
}

void Remote_port_proxy::on_connecting_status(Status status)
{
    if (status == Status::connection_established) {
        // Replaces the running handler; the client is kept alive by the
        // caller's reference until initiate_connection has returned.
        m_connection->set_status_callback([weak = weak_from_this()](Status next) {
            if (const auto self = weak.lock()) {
                self->on_connected_status(next);
            }
        });
        initiate_connection();
        return;
    }
    const char* text = oz::com::service::rpc::to_string(status);
    m_logger->log(proxy_incidents::connecting_failed, text);
    fail_start(proxy_incidents::connecting_failed.text, text);
    m_logger->terminate();
}

void Remote_port_proxy::on_connected_status(Status status)
{
    if (status == Status::connection_established) {
        return;
    }
    const char* text = oz::com::service::rpc::to_string(status);
    m_logger->log(proxy_incidents::daemon_connection_failed, text);
    fail_start(proxy_incidents::daemon_connection_failed.text, text);
    // A message the client cannot handle ends the process as a lost daemon
    // does: without the connection its offers could not be found nor its
    // finds answered, and a process that ends is started again with a
    // registry of its own. Nothing is handled or sent meanwhile.
    drop_connection();
    m_logger->terminate();
}

void Remote_port_proxy::fail_start(const char* reason, const char* detail)
{
    if (!m_start_pending) {
        return;
    }
    m_start_pending = false;
    std::string message(reason);
    if (detail != nullptr) {
        message.append(" (").append(detail).append(")");
    }
    m_connection_promise.set_exception(std::make_exception_ptr(oz::com::Service_not_available_exception(message)));
}

void Remote_port_proxy::drop_connection()
{
    if (m_connection) {
        m_connection->stop();
        m_connection.reset();
    }
    drop_pending_registrations();
}

void Remote_port_proxy::drop_pending_registrations()
{
    // Moved out first: destroying a callback may call back into the client.
    auto dropped = std::move(m_pending_registrations);
    m_pending_registrations.clear();
}

void Remote_port_proxy::initiate_connection()
{
    if (m_connection) {
        m_connection->invoke_impl(protocol::method::connect, {});
    }
}

// Each handler decodes its whole message before the client acts on it, so a
// malformed message changes nothing. A client that is gone ignores the rest.

void Remote_port_proxy::register_rpc_connect_result()
{
    m_connection->register_method_impl(protocol::method::connect_result,
                                       [weak = weak_from_this()](protocol::Deserializer& in) {
                                           const auto message = protocol::decode_connect_result(in);
                                           if (const auto self = weak.lock()) {
                                               self->rpc_in_connection_result(message.endpoint);
                                           }
                                       });
}

void Remote_port_proxy::register_rpc_create_service_proxy()
{
    m_connection->register_method_impl(
        protocol::method::create_service_proxy, [weak = weak_from_this()](protocol::Deserializer& in) {
            const auto message = protocol::decode_create_service_proxy(in);
            if (const auto self = weak.lock()) {
                self->rpc_in_create_local_service_proxy(message.provider, message.service_id, message.instance_id,
                                                        message.registration_id);
            }
        });
}

void Remote_port_proxy::register_rpc_register_service_result()
{
    m_connection->register_method_impl(
        protocol::method::register_service_result, [weak = weak_from_this()](protocol::Deserializer& in) {
            const auto message = protocol::decode_register_service_result(in);
            if (const auto self = weak.lock()) {
                self->rpc_in_register_service_result(message.service_id, message.instance_id, message.registration_id,
                                                     message.success);
            }
        });
}

void Remote_port_proxy::register_rpc_find_notification()
{
    m_connection->register_method_impl(protocol::method::find_notification,
                                       [weak = weak_from_this()](protocol::Deserializer& in) {
                                           const auto message = protocol::decode_service_ids(in);
                                           if (const auto self = weak.lock()) {
                                               self->rpc_in_find_notification(message.service_id, message.instance_id);
                                           }
                                       });
}

void Remote_port_proxy::register_rpc_unregister_service()
{
    // The client keeps no record of other processes' registrations; the
    // message is only checked for its form.
    m_connection->register_method_impl(protocol::method::unregister_service, [](protocol::Deserializer& in) {
        static_cast<void>(protocol::decode_unregister_service(in));
    });
}

void Remote_port_proxy::register_rpc_service_proxy_refused()
{
    m_connection->register_method_impl(protocol::method::service_proxy_refused,
                                       [weak = weak_from_this()](protocol::Deserializer& in) {
                                           const auto message = protocol::decode_service_ids(in);
                                           if (const auto self = weak.lock()) {
                                               self->rpc_in_service_proxy_refused(message.service_id,
                                                                                  message.instance_id);
                                           }
                                       });
}

} // namespace oz::com::registry
