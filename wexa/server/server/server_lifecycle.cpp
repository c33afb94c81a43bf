// wexa::Server: Start and Stop, the routes of the tree in the router, the
// websocket limits of the instance, the answer for paths no route takes and
// the CORS fields.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/server.h"
#include "ara/rest/server_event.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "wexa/base_query_handler.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/config/media_types.h"
#include "wexa/server.h"
#include "wexa/server_reply.h"
#include "wexa/server_service.h"
#include "wexa/tls/channel_factory.h"
#include "wexa/util/log_level.h"
#include "notification/notification_controller.h"
#include "registration/server_registration.h"

namespace wexa {

namespace {

using RestManager = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;

// The websocket limit settings the instance holds of its own. A start fills
// in the server's own where the instance has none, for the REST server of
// that run to take; once that REST server has its copy, the instance gets
// its own back, so that what one run used never passes for the instance's
// setting at the next start or for another server of the same instance.
class OwnWebsocketLimits {
public:
    explicit OwnWebsocketLimits(std::string key) : m_key(std::move(key))
    {
        const auto configuration = RestManager::Instance().Get(m_key);
        m_limit = configuration.GetWebsocketConnectionLimit();
        m_code = configuration.GetWebsocketConnectionLimitErrorCode();
        m_message = configuration.GetWebsocketConnectionLimitErrorMessage();
    }
    ~OwnWebsocketLimits()
    {
        try {
            auto& manager = RestManager::Instance();
            auto configuration = manager.Get(m_key);
            configuration.SetWebsocketConnectionLimit(m_limit);
            configuration.SetWebsocketConnectionLimitErrorCode(m_code);
            configuration.SetWebsocketConnectionLimitErrorMessage(m_message);
            manager.Add(configuration);
        } catch (const std::exception&) {
            // An instance taken out of the registry meanwhile has nothing to
            // be given back.
        }
    }
    OwnWebsocketLimits(const OwnWebsocketLimits&) = delete;
    OwnWebsocketLimits& operator=(const OwnWebsocketLimits&) = delete;

private:
    std::string m_key;
    std::uint64_t m_limit = 0;
    std::uint16_t m_code = 0;
    std::string m_message;
};

} // namespace

void Server::Start(bool attached)
{
    if (m_running.load()) {
        throw std::domain_error("Server is already running");
    }
    bool idle = false;
    if (!m_starting.compare_exchange_strong(idle, true)) {
        throw std::domain_error("Server is already starting");
    }
    std::unique_lock lock(m_start_stop_mutex);
    // A Stop that waits for this Start looks again once it ends.
    struct Ended {
        std::unique_lock<std::mutex>& lock;
        std::condition_variable& progress;
        ~Ended()
        {
            lock.unlock();
            progress.notify_all();
        }
    } ended{lock, m_start_progress};
    try {
        StartLocked(attached);
    } catch (...) {
        // A failed start leaves nothing routed and no half-made REST server.
        ClearRoutes();
        {
            std::lock_guard guard(m_rest_mutex);
            m_rest_server.reset();
        }
        {
            std::lock_guard guard(m_notification_mutex);
            m_notification_controller.reset();
        }
        m_registration->OnStartFailed();
        m_starting.store(false);
        throw;
    }
}

void Server::StartLocked(bool attached)
{
    SetupRoutes();
    // The instance file is read at every start, here rather than by the REST
    // server: reading it there would replace the websocket limits filled in
    // below with the file's, none where the file names none.
    if (!m_configuration_file.empty() && !RestManager::Instance().Configure(m_configuration_file)) {
        GetLogger().LogWarn() << "Configuration file" << m_configuration_file << "was not found";
    }
    const auto configuration = config::ConfigurationManager::Instance().Get(m_instance_key);

    auto* allocator = ara::rest::GetDefaultAllocator();
    ara::rest::Server::ChannelFactoryPointer factory = ara::rest::MakePointer<tls::ChannelFactory>(allocator);
    const ara::rest::Server::Handler handler = [this](const ara::rest::ServerRequest& request,
                                                      ara::rest::ServerReply& reply) { HandleRequest(request, reply); };
    auto rest = [&] {
        // The REST server takes its copy of the limits when it is made.
        const OwnWebsocketLimits own_limits(m_instance_key);
        SetupWebsocketConnectionLimits();
        return ara::rest::MakePointer<ara::rest::Server>(allocator, m_instance_key, handler, allocator,
                                                         std::move(factory));
    }();
    rest->ObserveState([this](ara::rest::Server::State state) {
        if (state != ara::rest::Server::State::Running) {
            return;
        }
        m_running.store(true);
        m_starting.store(false);
        // Schedules the registrations and returns, without the tree lock.
        m_registration->OnStarted(*this);
        NotifyStateCallback(ServerState::kStarted);
    });
    {
        std::lock_guard guard(m_notification_mutex);
        m_notification_controller = ara::rest::MakeSharedPointer<NotificationController>(*this);
    }
    // The REST server's event thread hands every subscription of the tree
    // to the controller of this run, under the tree lock like a request.
    rest->ObserveSubscriptions(
        [this](ara::rest::ServerEvent event) {
            if (const auto controller = GetNotificationController()) {
                const auto tree_lock = LockChildren();
                controller->Subscribed(std::move(event));
            }
        },
        [this](ara::rest::ServerEvent& event, ara::rest::SubscriptionState state) {
            const auto controller = GetNotificationController();
            if (!controller) {
                // Between runs nothing is accepted; ends are taken.
                if (state != ara::rest::SubscriptionState::kSubscribed) {
                    event.SetSubscriptionState(state);
                }
                return;
            }
            const auto tree_lock = LockChildren();
            controller->SubscribtionState(event, state);
        });

    BaseQueryHandler::SetDefaultSortingCriterion(GetDefaultSortingCriterion());
    const bool cors = m_allow_cors.load();
    const Origins origins = GetCorsAllowedOrigins();
    if (cors && origins.empty()) {
        // Any origin, hence never with credentials.
        rest->SetDefaultResponseField("Access-Control-Allow-Origin", "*");
        rest->SetDefaultResponseField("Access-Control-Expose-Headers", "location");
    }
    config::AcceptVendorMediaTypes(configuration.GetWexaVersions());
    {
        // Published services announce the port the server serves on, and
        // are registered once the REST server runs.
        const auto tree_lock = LockChildren();
        const auto port = GetPort();
        std::vector<std::shared_ptr<ServerService>> published;
        for (const auto& service : GetChildren()) {
            if (service && service->IsPublished()) {
                service->SetPort(port);
                published.push_back(service);
            }
        }
        m_registration->OnStarting(std::move(published));
    }
    {
        std::lock_guard guard(m_settings_mutex);
        m_cors_active = cors && !origins.empty();
        m_cors_active_origins = origins;
    }
    ara::rest::Server* started = nullptr;
    {
        std::lock_guard guard(m_rest_mutex);
        m_rest_server = std::move(rest);
        started = m_rest_server.get();
    }
    m_start_progress.notify_all();
    // Only Start replaces the pointer, and this Start holds the start/stop
    // mutex; a Stop from another thread reaches the same REST server.
    m_start_future =
        started->Start(attached ? ara::rest::StartupPolicy::kAttached : ara::rest::StartupPolicy::kDetached);
}

void Server::Stop(bool forced)
{
    const auto policy = forced ? ara::rest::ShutdownPolicy::kForced : ara::rest::ShutdownPolicy::kGraceful;
    // The registries hear of the stop while the services still answer; the
    // wait holds no lock of the server.
    m_registration->OnStopping();
    std::future<void> stop_result;
    const ara::rest::Server* asked = nullptr;
    {
        std::lock_guard guard(m_rest_mutex);
        if (m_rest_server) {
            asked = m_rest_server.get();
            try {
                stop_result = m_rest_server->Stop(policy);
            } catch (const std::exception& error) {
                GetLogger().LogWarn() << "<<< Server::Stop Failed to stop rest server: " << error.what();
            }
        }
    }
    // A Start under way makes a REST server of its own: this Stop ends that
    // run too (below), also when no earlier run left one here.
    if (asked == nullptr && !m_starting.load()) {
        return;
    }
    if (stop_result.valid()) {
        try {
            stop_result.get();
        } catch (const std::exception& error) {
            // Asked on the REST server's own thread (a request handler, which
            // holds the tree lock), the stop goes on by itself: neither its
            // run nor the start/stop mutex is waited for there. No Start can
            // be under way meanwhile, since the server runs.
            GetLogger().LogWarn() << "<<< Server::Stop Failed to stop rest server: " << error.what();
            EndRun();
            NotifyStateCallback(ServerState::kStopped);
            return;
        }
    }
    std::exception_ptr run_failure;
    {
        const auto lock = LockAgainstStart(forced, asked, stop_result);
        {
            // The Start this Stop waited for failed and left no REST server:
            // nothing ran, so nothing ends.
            std::lock_guard rest(m_rest_mutex);
            if (!m_rest_server) {
                return;
            }
        }
        if (m_start_future.valid()) {
            try {
                m_start_future.get();
            } catch (...) {
                run_failure = std::current_exception();
            }
        }
        if (stop_result.valid()) {
            try {
                stop_result.get();
            } catch (const std::exception& error) {
                GetLogger().LogWarn() << "<<< Server::Stop Failed to stop rest server: " << error.what();
            }
        }
        EndRun();
    }
    // Outside the start/stop mutex, so that the callback may start the
    // server again.
    NotifyStateCallback(ServerState::kStopped);
    if (run_failure) {
        std::rethrow_exception(run_failure);
    }
}

std::unique_lock<std::mutex> Server::LockAgainstStart(bool forced, const ara::rest::Server*& asked,
                                                      std::future<void>& stop_result)
{
    const auto policy = forced ? ara::rest::ShutdownPolicy::kForced : ara::rest::ShutdownPolicy::kGraceful;
    // A REST server made by a Start that is still under way. Until it has
    // started it refuses, and is asked again.
    const auto ask_newer = [&](bool last_look) {
        if (!m_rest_server || m_rest_server.get() == asked) {
            return;
        }
        try {
            stop_result = m_rest_server->Stop(policy);
            asked = m_rest_server.get();
        } catch (const std::exception& error) {
            if (last_look) {
                GetLogger().LogWarn() << "<<< Server::Stop Failed to stop rest server: " << error.what();
            }
        }
    };
    std::unique_lock lock(m_start_stop_mutex, std::defer_lock);
    if (lock.try_lock()) {
        std::lock_guard rest(m_rest_mutex);
        ask_newer(true);
        return lock;
    }
    if (util::LogLevel::IsDebugEnabled(GetLogger())) {
        GetLogger().LogDebug() << "Server::Stop waits for the start under way";
    }
    // An attached Start holds the mutex for its whole run, which only the
    // stop of its own REST server ends: it is asked as soon as it is there.
    while (!lock.try_lock()) {
        std::unique_lock rest(m_rest_mutex);
        ask_newer(false);
        // Woken when a Start puts its REST server in place or ends; the
        // bound covers a Start that ended just before this wait.
        m_start_progress.wait_for(rest, std::chrono::milliseconds(50));
    }
    std::lock_guard rest(m_rest_mutex);
    ask_newer(true);
    return lock;
}

void Server::EndRun()
{
    m_running.store(false);
    m_starting.store(false);
    ClearRoutes();
    // The subscriptions still recorded end with the run's controller, outside
    // the pointer's mutex.
    std::shared_ptr<NotificationController> ended;
    {
        std::lock_guard guard(m_notification_mutex);
        ended = std::move(m_notification_controller);
    }
}

std::shared_ptr<NotificationController> Server::GetNotificationController() const
{
    std::lock_guard guard(m_notification_mutex);
    return m_notification_controller;
}

void Server::SetupRoutes()
{
    m_router.SetDefaultHandler(
        [this](const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) { HandleDefault(request, reply); });
    auto routes = GetRoutes();
    for (const auto& service : GetChildren()) {
        if (service) {
            const auto more = service->GetRoutes();
            routes.insert(routes.end(), more.begin(), more.end());
        }
    }
    m_router.InsertRoutes(ara::rest::IteratorRange<RouteList::const_iterator>(routes.cbegin(), routes.cend()));
}

void Server::ClearRoutes()
{
    for (const auto& service : GetChildren()) {
        if (service) {
            service->ClearRouting(m_router);
        }
    }
    ClearRouting(m_router);
}

void Server::SetupWebsocketConnectionLimits()
{
    auto& manager = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance();
    auto configuration = manager.Get(m_instance_key);
    if (configuration.GetWebsocketConnectionLimit() == 0) {
        configuration.SetWebsocketConnectionLimit(m_websocket_connection_limit.load());
    }
    if (configuration.GetWebsocketConnectionLimitErrorMessage().empty()) {
        configuration.SetWebsocketConnectionLimitErrorMessage(kDefaultWebsocketLimitErrorMessage);
    }
    if (configuration.GetWebsocketConnectionLimitErrorCode() == 0) {
        configuration.SetWebsocketConnectionLimitErrorCode(kDefaultWebsocketLimitErrorCode);
    }
    manager.Add(configuration);
}

void Server::HandleRequest(const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) const
{
    ApplyCors(request, reply);
    // The router copies its routes before a handler takes the tree lock:
    // taken here, the copy never catches a node of the tree half routed (a
    // node's catch-all inserted before its GET would answer a GET 403).
    const auto tree_lock = LockChildren();
    m_router(request, reply);
}

void Server::ApplyCors(const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) const
{
    const auto& header = request.GetHeader();
    if (!header.HasField("Origin")) {
        return;
    }
    const std::string origin = header.GetField("Origin");
    {
        std::lock_guard guard(m_settings_mutex);
        if (!m_cors_active ||
            std::find(m_cors_active_origins.begin(), m_cors_active_origins.end(), origin) ==
                m_cors_active_origins.end()) {
            return;
        }
    }
    // A listed origin is named back, so credentials may be allowed for it.
    auto& fields = reply.GetHeader();
    fields.SetField("Access-Control-Allow-Origin", origin);
    fields.SetField("Access-Control-Expose-Headers", "location");
    fields.SetField("Access-Control-Allow-Credentials", "true");
    fields.SetField("Vary", "Origin");
}

void Server::HandleDefault(const ara::rest::ServerRequest&, ara::rest::ServerReply& rest_reply) const
{
    ServerReply reply(rest_reply, false);
    reply.SetIncludeTimestamp(m_include_timestamp.load());
    try {
        reply.SendNotFound();
    } catch (const ara::rest::SerializationException& error) {
        GetLogger().LogError() << "Failed to handle get request, sending bad request. Details:" << error.what();
        reply.SendError("Invalid Accept-Encoding set by Client", 400);
    } catch (const std::exception& error) {
        GetLogger().LogError() << "Failed to send response message, sending without body. Details:" << error.what();
        reply.Send();
    } catch (...) {
        GetLogger().LogError() << "Failed to send response message, sending without body. Details: unknown";
        reply.Send();
    }
}

} // namespace wexa
