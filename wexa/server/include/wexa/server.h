#pragma once

// wexa::Server: the root of a published tree. It holds the services
// (wexa::ServerService), the router into which every node of the tree puts
// its routes, and the REST server that carries the tree over HTTP and
// websockets; a request that no route takes is answered 404 with the error
// envelope. Its object is "/" named "Server"; its kind is kServer.
//
// Configuration: a server made by host and port is the REST instance
// host + ":" + port (port 0: a dynamic port) and reads no file; a server
// made from an instance id and a configuration file reads that file (see
// wexa::config::ConfigurationManager) and hands it to the REST server at
// each start. No file is ever looked for in the working directory unless
// the application names it (kDefaultConfigurationFile is its usual name).
//
// CORS is off unless the application or the file turns it on. On, every
// answer carries "Access-Control-Allow-Origin" "*" and
// "Access-Control-Expose-Headers" "location", and never credentials; with
// an origin list, an answer to a listed "Origin" carries that origin,
// "Access-Control-Allow-Credentials" "true" and "Vary" "Origin", and other
// origins get no CORS fields.
//
// Lifecycle: Start (a second Start while starting or running is refused)
// and Stop, again and again; the state callback hears kStarted from the
// REST server's thread once it runs (inside the REST server's state
// observer: it must not call Start or Stop there) and kStopped from the
// thread that stops, after the stop (it may start the server again). A
// Stop after a failed start leaves the server stopped with its routes
// removed, then reports the failure. A Stop while a Start is under way
// waits for it and ends the run that Start makes.
//
// Locks, in this order: the start/stop mutex, the tree lock (the recursive
// mutex of the service container, shared by every attached node and held
// by every route handler for the whole request), an object's commit lock,
// the state callback mutex. Nothing here takes the tree lock under a
// commit lock: the notifications of changes made under one are sent once
// the committing thread has let every commit lock go. The application's
// callbacks that run under a commit lock (veto, post-commit, the change
// callbacks of a commit's write) must not change or search the tree.
//
// The service list, its reads at "/" and the root's post-change callbacks
// (Add, Remove, GetServices, the recursive finds, OnQuery, OnWsQuery,
// GetQueryHash of "/", CanSendNotification, SetupCallbacks) are defined
// with the services, in server/service_list.cpp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/iterator_range.h"
#include "ara/rest/router.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/container.h"
#include "wexa/notification_types.h"
#include "wexa/scheduled_task_executor.h"
#include "wexa/xobject_endpoint.h"

namespace ara::rest {
class Server;
class ServerRequest;
class ServerReply;
}

namespace wexa::detail {
class ServerRegistration;
}

namespace wexa {

class NotificationController;
class ServerService;

enum class ServerState : int {
    kStarted = 0,
    kStopped = 1,
};

class Server : public XObjectEndpoint, public Container<ServerService> {
public:
    using StateCallback = std::function<void(ServerState)>;
    using Services = ara::rest::IteratorRange<Container<ServerService>::iterator>;
    using Origins = std::vector<std::string>;

    static constexpr const char* kDefaultConfigurationFile = "wexa_server.json";
    static constexpr const char* kJsonMediaType = "application/json";
    static constexpr std::uint64_t kDefaultWebsocketConnectionLimit = 1;
    static constexpr std::uint16_t kDefaultWebsocketLimitErrorCode = 409;
    static constexpr const char* kDefaultWebsocketLimitErrorMessage =
        "Dude,the Highlander principle applies... I warned you.";
    static constexpr std::size_t kExecutorCapacity = 4096;
    static constexpr std::int64_t kPingInterval = 10000000;

    // Host and port: the REST instance host + ":" + port gains the binding
    // (made when missing). Port 0 takes a free port of the dynamic range.
    static std::shared_ptr<Server> Make(const std::string& host, std::uint16_t port);
    // Instance id and configuration file: the file is loaded (a file that
    // cannot be read is logged) and the instance must then be known, else
    // the configuration exception leaves.
    static std::shared_ptr<Server> Make(const std::string& id, const std::string& file);

    Server(const std::string& host, std::uint16_t port);
    Server(const std::string& id, const std::string& file);
    // A server still started deregisters its services first; then the
    // executor stops, then the server (forced).
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    XObjectType GetXObjectType() const override { return XObjectType::kServer; }

    // Attached: serves on the calling thread until stopped. std::domain_error
    // "Server is already running" while running, "Server is already
    // starting" while another Start is under way. A start that fails
    // (bind, configuration) leaves no routes and rethrows.
    void Start(bool attached);
    // Forced or graceful; callable in any state. Rethrows the failure of a
    // run that ended with one, after the server was left stopped.
    void Stop(bool forced);
    bool IsRunning() const { return m_running.load(); }

    // The first binding of the REST instance: its port (the one bound, once
    // started on a dynamic port) and the absolute Uri of "/" ("https" for a
    // binding with a crypto policy). std::out_of_range without a binding.
    std::uint16_t GetPort() const;
    ara::rest::Uri GetAbsoluteUri() const;
    const std::string& GetInstanceKey() const { return m_instance_key; }

    void SetStateCallback(StateCallback callback);
    void NotifyStateCallback(ServerState state);

    void SetUseAutomaticNotifications(bool use) { m_use_automatic_notifications.store(use); }
    bool IsUsingAutomaticNotifications() const { return m_use_automatic_notifications.load(); }
    // Read by Start: each takes effect at the next start.
    void SetAllowCrossOriginResourceSharing(bool allow) { m_allow_cors.store(allow); }
    bool IsAllowCrossOriginResourceSharing() const { return m_allow_cors.load(); }
    void SetCorsAllowedOrigins(Origins origins);
    Origins GetCorsAllowedOrigins() const;
    void SetDefaultSortingCriterion(const std::string& criterion);
    std::string GetDefaultSortingCriterion() const;
    void SetWebsocketConnectionLimit(std::uint64_t limit) { m_websocket_connection_limit.store(limit); }
    // Read at each use.
    void SetIncludeTimestamp(bool include) { m_include_timestamp.store(include); }
    bool IsIncludeTimestamp() const { return m_include_timestamp.load(); }
    bool IsPropertyFiltersEnabled() const { return m_property_filters_enabled.load(); }

    // Steps of Start and Stop.
    void SetupRoutes();
    void SetupWebsocketConnectionLimits();
    void ClearRoutes();

    // The service list (server/service_list.cpp).
    bool Add(const std::shared_ptr<ServerService>& service);
    void Remove(const ara::rest::Uuid& id);
    Services GetServices();
    using Container<ServerService>::FindByNameRecursive;
    using Container<ServerService>::FindByUriRecursive;
    using Container<ServerService>::FindByUuidRecursive;
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override;
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override;
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override;
    std::size_t GetQueryHash(const ara::rest::Uri& uri) override;
    Outcome OnQuery(const ara::rest::Uri& uri, ServerReply& reply) override;
    Outcome OnWsQuery(const ara::rest::Uri& uri, ServerReply& reply) override;
    bool CanSendNotification(const std::shared_ptr<BaseXObject>& object) const;
    void SetupCallbacks();
    // The hand-over of changes and subscriptions to the notification
    // controller of the running server (server/service_list.cpp): while the
    // server is stopped nothing is sent and every object is unsubscribed
    // (kNone). SendElementGone tells the subscribers of the object and of
    // everything below it; the subscriptions below it end.
    void Notify(const std::shared_ptr<BaseXObject>& object, XObjectCallbackType type);
    SubscriptionStatus GetSubscriptionStatus(const BaseXObject& object) const;
    void SendElementGone(const BaseXObject& object);
    void CancelAutosubscription(const BaseXObject& object);
    void Autosubscribe(const BaseXObject& object);
    // The router of the whole tree: a node added below a routed server
    // inserts its routes here, a removed one clears them.
    ara::rest::Router& GetRouter() { return m_router; }

    // The worker of the server's background tasks (registrations).
    ScheduledTaskExecutor<void>& GetExecutor() { return *m_executor; }

    // The registries of the published services: the configured
    // "service_registries" of the instance and those handed to
    // RegisterServices, sorted, without duplicates (the configuration's
    // exception passes on when the instance has none). RegisterServices
    // registers every published service there while the server runs, else
    // keeps the list for every later start. The services are registered at
    // the start, when added while running, and deregistered (each waited
    // for, without the tree lock) by Remove, Stop and the destructor of a
    // server still started.
    std::vector<ara::rest::Uri> GetRegistryURIs() const;
    void RegisterServices(const std::vector<ara::rest::Uri>& registries);

private:
    void HandleRequest(const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) const;
    void HandleDefault(const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) const;
    void ApplyCors(const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) const;
    void StartLocked(bool attached);
    // The start/stop mutex for Stop, once no Start holds it; meanwhile the
    // REST server that a Start under way puts in place is asked to stop.
    std::unique_lock<std::mutex> LockAgainstStart(bool forced, const ara::rest::Server*& asked,
                                                  std::future<void>& stop_result);
    void EndRun();
    std::shared_ptr<NotificationController> GetNotificationController() const;

    ara::rest::Router m_router;
    const std::string m_instance_key;
    const std::string m_configuration_file;
    // Guards the pointer only: no request handler takes it, so a stop may
    // hold it while the REST server winds down.
    std::mutex m_rest_mutex;
    ara::rest::Pointer<ara::rest::Server> m_rest_server;
    std::atomic<bool> m_use_automatic_notifications{true};
    std::atomic<bool> m_allow_cors{false};
    std::atomic<bool> m_include_timestamp{false};
    std::atomic<std::uint64_t> m_websocket_connection_limit{kDefaultWebsocketConnectionLimit};
    std::atomic<bool> m_property_filters_enabled{true};
    mutable std::mutex m_settings_mutex;
    std::string m_default_sorting_criterion;
    Origins m_cors_origins;
    // What the running REST server was started with (read per request).
    bool m_cors_active = false;
    Origins m_cors_active_origins;
    std::mutex m_start_stop_mutex;
    // With m_rest_mutex: a Start put its REST server in place, or ended.
    std::condition_variable m_start_progress;
    std::atomic<bool> m_starting{false};
    std::atomic<bool> m_running{false};
    std::future<void> m_start_future;
    std::mutex m_state_callback_mutex;
    StateCallback m_state_callback;
    ara::rest::Pointer<ScheduledTaskExecutor<void>> m_executor;
    // Made once the executor runs; its keep-alive cycles run from then on.
    std::unique_ptr<detail::ServerRegistration> m_registration;
    // A fresh controller at each start, dropped after the stop. The mutex
    // guards the pointer alone and is taken after every other lock.
    mutable std::mutex m_notification_mutex;
    std::shared_ptr<NotificationController> m_notification_controller;
};

} // namespace wexa
