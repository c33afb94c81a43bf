/*
 * Gathers SOME/IP manifests into one, applies configuration settings to it and starts discovery
 * once the result passes validation. The calls build on one another: add_manifest fills the shared
 * manifest, update changes it, and start completes, checks and uses it, throwing when no manifest
 * has been accepted. Problems in manifests and settings go to the message handlers, while
 * instances that cannot be served go to the logger. The class stays local to this file and is
 * reached through create_manifest_bridge.
 */
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "nx/com/optional.h"
#include "oz/com/connector/component.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/task_executor.h"
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/merge.h"
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/service/logging/logger.h"
#include "discovery.h"
#include "someip_bridge.h"
#include "oz/com/completed_future.h"

namespace oz::com::svcbrokerd {

namespace {

namespace manifest = oz::com::bridge::someip::manifest;
using oz::com::service::logging::Incident;

constexpr Incident provided_not_served{0x0103, "provided service instance not served: no SOME/IP transport"};
constexpr Incident required_not_served{0x0203, "required service instance not served: no SOME/IP transport"};

// An instance without a SOME/IP instance id is shown with 0xffff, so interface 0x1234 without an
// id ends in " 0x1234:0xffff". Two 32-bit values need at most 22 characters plus the terminator,
// which fits the buffer.
std::string describe(const manifest::Service_instance& instance)
{
    char numbers[32];
    std::snprintf(
        numbers, sizeof numbers, " 0x%04x:0x%04x", static_cast<unsigned>(instance.someip_interface_id),
        static_cast<unsigned>(instance.someip_instance_id.has_value() ? instance.someip_instance_id.value() : 0xFFFFu));
    return instance.internal_service_id + " " + instance.internal_instance_id + numbers;
}

// Shared ownership keeps these alive at least as long as the bridge. The timer, socket and
// executor parts may be null, which start treats as having no transport.
struct Held_parts {
    std::shared_ptr<oz::com::connector::Component> connector;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory;
    std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory;
    std::shared_ptr<oz::com::Task_executor> task_executor;
    std::shared_ptr<oz::com::service::iam::Component> iam;
};

class Manifest_bridge final : public Someip_bridge {
public:
    Manifest_bridge(std::shared_ptr<Held_parts> parts, std::shared_ptr<oz::com::service::logging::Logger> logger,
                    Message_handler error_handler, Message_handler warning_handler)
        : m_parts(std::move(parts)), m_logger(std::move(logger)), m_error_handler(std::move(error_handler)),
          m_warning_handler(std::move(warning_handler))
    {}

    // Settings take effect at once and are not stored, so a manifest merged later does not receive
    // them. Add the manifests first.
    void update(const std::vector<Config_setting>& settings) override
    {
        if (!m_manifest) {
            // Settings act on a manifest; without one there is nothing to change.
            return;
        }
        m_manifest->update(settings, m_error_handler);
    }

    void add_manifest(std::istream& stream) override
    {
        manifest::Manifest read;
        try {
            // Parsing fills a local value, so a throw from either step leaves the manifest
            // gathered so far as it was.
            read = manifest::from_json(nlohmann::json::parse(stream));
        } catch (const std::exception& error) {
            m_error_handler(error.what());
            return;
        }
        if (!m_manifest) {
            m_manifest = std::move(read);
            return;
        }
        try {
            // Only std::logic_error is turned into a handler message; any other exception reaches
            // the caller. The member is assigned only after merge has returned.
            m_manifest = manifest::merge(*m_manifest, read);
        } catch (const std::logic_error& error) {
            m_error_handler(error.what());
        }
    }

    void start() override
    {
        if (!m_manifest) {
            throw nx::com::bad_optional_access{};
        }
        // Defaults go in before validation so that the checks see the completed manifest.
        m_manifest->apply_defaults();
        bool failed = false;
        m_manifest->validate(
            [this, &failed](const std::string& message) {
                failed = true;
                m_error_handler(message);
            },
            [this](const std::string& message) { m_warning_handler(message); });
        // One error message is enough to prevent discovery, while warnings are not. start returns
        // normally here, so the caller learns of the failure only through the error handler.
        if (failed) {
            return;
        }
        // Discovery needs all three parts. If one is null, every provided and required instance is
        // logged as not served and start still returns normally.
        if (m_parts->timer_factory && m_parts->socket_factory && m_parts->task_executor) {
            m_discovery = start_discovery(*m_manifest, m_parts->timer_factory, m_parts->socket_factory,
                                          m_parts->task_executor, m_logger);
            return;
        }
        for (const auto& instance : m_manifest->provided_service_instances) {
            m_logger->log(provided_not_served, describe(instance));
        }
        for (const auto& instance : m_manifest->required_service_instances) {
            m_logger->log(required_not_served, describe(instance));
        }
    }

    // Before start, or after a start that created no discovery, the returned future is already
    // completed, so callers can wait on it in either case.
    nx::com::Future<void> stop() override { return m_discovery ? m_discovery->stop() : oz::com::completed_future(); }

private:
    std::shared_ptr<Held_parts> m_parts;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    Message_handler m_error_handler;
    Message_handler m_warning_handler;
    std::optional<manifest::Manifest> m_manifest;
    // Declared last and therefore destroyed first, while the manifest, the logger and the parts
    // still exist.
    std::unique_ptr<Discovery> m_discovery;
};

} // namespace

std::unique_ptr<Someip_bridge>
create_manifest_bridge(std::shared_ptr<oz::com::connector::Component> connector,
                       std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory,
                       std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory,
                       std::shared_ptr<oz::com::Task_executor> task_executor,
                       std::shared_ptr<oz::com::service::logging::Logger> logger,
                       std::shared_ptr<oz::com::service::iam::Component> iam, Message_handler error_handler,
                       Message_handler warning_handler)
{
    // The braces fill the fields by position, so this order must follow Held_parts.
    auto parts =
        std::make_shared<Held_parts>(Held_parts{std::move(connector), std::move(timer_factory),
                                                std::move(socket_factory), std::move(task_executor), std::move(iam)});
    return std::make_unique<Manifest_bridge>(std::move(parts), std::move(logger), std::move(error_handler),
                                             std::move(warning_handler));
}

} // namespace oz::com::svcbrokerd
