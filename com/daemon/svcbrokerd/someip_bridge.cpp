/*
 * Holds one merged SOME/IP manifest and turns it into a running gateway. Documents go in through
 * add_manifest and are changed by update; start then completes and validates the result, derives
 * the two SD endpoints from it and builds transport, SD and gateway in that order. The calls share
 * the held manifest and the gateway pointer: without a manifest update does nothing and start
 * throws, and without a gateway stop completes at once. Parse, merge and validation errors go to
 * the error handler, not to the caller.
 */
#include "someip_bridge.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

#include "nx/com/optional.h"
#include "oz/com/bridge/someip/gateway/component.h"
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/merge.h"
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/component.h"
#include "oz/com/connector/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/task_executor.h"

namespace oz::com::bridge::someip {

namespace {

using oz::com::service::logging::Context;
using oz::com::service::net::Endpoint;

// start clones the logger once for each of the three parts, with one of these contexts each, which
// keeps their log lines apart.
constexpr Context gateway_context{0x32100000};
constexpr Context transport_context{0x32300000};
constexpr Context sd_context{0x32400000};

// The SOME/IP numbers of every configured service, for the access-control
// plug-in; the first instance of a service id wins, required before
// provided.
oz::com::service::iam::Service_table id_map(const manifest::Manifest& manifest)
{
    oz::com::service::iam::Service_table table;
    const auto add = [&table](const auto& instance, const auto& methods, const auto& events) {
        // Tested before the mapping is built: a service id already in the table keeps the ids it
        // has, so a second instance adds neither its events nor its methods.
        if (table.contains(instance.internal_service_id)) {
            return;
        }
        oz::com::service::iam::Service_mapping mapping;
        mapping.someip_service_id = instance.someip_interface_id;
        for (const auto& event : events) {
            // The vector is indexed by internal id, so it grows to the highest id seen and takes
            // the ids in any order. Internal ids 0 and 2 with SOME/IP ids 0x8001 and 0x8003 give
            // three slots: 0x8001, 0 and 0x8003. The unused one stays 0.
            if (mapping.event_ids.size() <= event.internal_id) {
                mapping.event_ids.resize(event.internal_id + 1u);
            }
            mapping.event_ids[event.internal_id] = event.someip_id;
        }
        for (const auto& method : methods) {
            if (mapping.method_ids.size() <= method.internal_id) {
                mapping.method_ids.resize(method.internal_id + 1u);
            }
            mapping.method_ids[method.internal_id] = method.someip_id;
        }
        table.emplace(instance.internal_service_id, std::move(mapping));
    };
    for (const auto& instance : manifest.required_service_instances) {
        add(instance, instance.required_method, instance.required_event);
    }
    for (const auto& instance : manifest.provided_service_instances) {
        add(instance, instance.provided_method, instance.provided_event);
    }
    return table;
}

class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<oz::com::connector::Component> connector,
                   std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory,
                   std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory,
                   std::shared_ptr<oz::com::Task_executor> task_executor,
                   std::shared_ptr<oz::com::service::logging::Logger> logger,
                   std::shared_ptr<oz::com::service::iam::Component> access_control, Delay_chooser choose_delay,
                   Message_handler report_error, Message_handler report_warning)
        : m_logger(std::move(logger)), m_connector(std::move(connector)), m_timer_factory(std::move(timer_factory)),
          m_socket_factory(std::move(socket_factory)), m_task_executor(std::move(task_executor)),
          m_access_control(std::move(access_control)), m_choose_delay(std::move(choose_delay)),
          m_report_error(std::move(report_error)), m_report_warning(std::move(report_warning))
    {}

    ~Component_impl() override
    {
        // The gateway goes first, without a further stop.
        m_gateway.reset();
    }

    void update(const std::vector<oz::com::svcbrokerd::Config_setting>& settings) override
    {
        if (!m_manifest) {
            // Settings act on a manifest; without one there is nothing to change.
            return;
        }
        m_manifest->update(settings, m_report_error);
    }

    void add_manifest(std::istream& stream) override
    {
        // Read into a local first, so that a document failing halfway never touches the held
        // manifest.
        manifest::Manifest read;
        try {
            read = manifest::from_json(nlohmann::json::parse(stream));
        } catch (const std::exception& error) {
            m_report_error(error.what());
            return;
        }
        if (!m_manifest) {
            m_manifest = std::move(read);
            return;
        }
        try {
            // The assignment happens only once merge has returned, so a conflict that throws keeps
            // the earlier manifest. Only std::logic_error is caught here; another kind of
            // exception leaves add_manifest.
            m_manifest = manifest::merge(*m_manifest, read);
        } catch (const std::logic_error& error) {
            m_report_error(error.what());
        }
    }

    void start() override
    {
        if (!m_manifest) {
            throw nx::com::bad_optional_access{};
        }
        // Defaults come before validation, which therefore judges the completed manifest, and
        // before sd_endpoints, which reads optional fields with value().
        m_manifest->apply_defaults();
        bool failed = false;
        // An error sets a flag instead of ending the validation, so that each one found reaches
        // the handler before start gives up.
        m_manifest->validate(
            [this, &failed](const std::string& message) {
                failed = true;
                m_report_error(message);
            },
            [this](const std::string& message) { m_report_warning(message); });
        if (failed) {
            return;
        }
        // The group comes first in the pair. Both halves have the same type, so exchanged names
        // would still compile.
        const auto [multicast, unicast] = sd_endpoints(*m_manifest);
        auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
        // SD gets a copy of this pointer and the gateway takes it over below, so it must not be
        // moved before the gateway is created.
        std::shared_ptr<protocol::Component> transport =
            protocol::create_component(m_socket_factory, m_task_executor, m_logger->clone(transport_context));
        auto sd = sd::create_component(transport, m_timer_factory, std::move(buffers), m_choose_delay, multicast,
                                       unicast, m_logger->clone(sd_context));
        if (m_access_control) {
            // Done before the gateway is created, so that it never runs ahead of the table.
            m_access_control->configure(id_map(*m_manifest));
        }
        // The connector is moved out of its member, which makes start good for one call. The
        // gateway is stored before it is started, so that stop finds it from then on.
        m_gateway =
            gateway::create_component(std::move(m_connector), std::move(transport), m_timer_factory, std::move(sd),
                                      m_access_control, *m_manifest, m_logger->clone(gateway_context));
        m_gateway->start();
    }

    nx::com::Future<void> stop() override
    {
        if (!m_gateway) {
            // Never started, or its manifest was refused: nothing runs.
            nx::com::Promise<void> promise;
            // The future keeps the shared state alive after the local promise is gone, so the
            // caller gets one that is already complete.
            promise.set_value();
            return promise.get_future();
        }
        return m_gateway->stop();
    }

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::connector::Component> m_connector;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> m_timer_factory;
    std::shared_ptr<oz::com::service::net::Socket_factory> m_socket_factory;
    std::shared_ptr<oz::com::Task_executor> m_task_executor;
    std::shared_ptr<oz::com::service::iam::Component> m_access_control;
    Delay_chooser m_choose_delay;
    Message_handler m_report_error;
    Message_handler m_report_warning;
    std::optional<manifest::Manifest> m_manifest;
    // Set only by a start that passed validation; stop takes null to mean that nothing runs.
    std::unique_ptr<gateway::Component> m_gateway;
};

} // namespace

std::pair<Endpoint, Endpoint> sd_endpoints(const manifest::Manifest& manifest)
{
    const std::uint64_t scope = manifest.sd_scope_id.value_or(0);
    // value() throws on a field that is not set, so the manifest must have its address and ports
    // by now. Both endpoints share one scope, 0 when the manifest names none.
    Endpoint unicast(Endpoint::protocol_udp, manifest.sd_unicast_ip_address.value(), manifest.sd_unicast_port.value(),
                     scope);
    if (manifest.sd_multicast_hop_limit.has_value()) {
        unicast.set_multicast_hop_limit(manifest.sd_multicast_hop_limit.value());
    }
    if (manifest.sd_disable_multicast_loopback.has_value()) {
        // The manifest says whether to disable loopback and the endpoint takes whether to enable
        // it, hence the negation: true in the manifest turns it off. An absent field leaves the
        // endpoint's own default.
        unicast.set_multicast_loopback(!manifest.sd_disable_multicast_loopback.value());
    }
    Endpoint multicast(Endpoint::protocol_udp, manifest.sd_multicast_ip_address, manifest.sd_multicast_port.value(),
                       scope);
    return {multicast, unicast};
}

std::unique_ptr<Component> create_component(std::shared_ptr<oz::com::connector::Component> connector,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory,
                                            std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            Delay_chooser choose_delay, Message_handler report_error,
                                            Message_handler report_warning)
{
    // The two message handlers have the same type and are told apart by position alone, errors
    // before warnings.
    return std::make_unique<Component_impl>(std::move(connector), std::move(timer_factory), std::move(socket_factory),
                                            std::move(task_executor), std::move(logger), std::move(access_control),
                                            std::move(choose_delay), std::move(report_error),
                                            std::move(report_warning));
}

} // namespace oz::com::bridge::someip
