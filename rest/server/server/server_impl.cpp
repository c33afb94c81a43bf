// impl::Server: configuration, the run, the stop task and the Host check.

#include "server/server_impl.h"

#include <sstream>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/tls/channel_factory.h"
#include "event/event_channel_registry.h"
#include "event/event_info.h"
#include "seam_hook.h"
#include "server/configure_seam.h"
#include "server/host_check.h"

#ifndef NX_PLATFORM_RELEASE
#error "NX_PLATFORM_RELEASE: the platform release of the server banner is a build setting"
#endif

namespace ara::rest::impl {
namespace {

template <typename T>
std::string text_of(T value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::error_code generic(GenericErrorCode code)
{
    return make_error_code(code);
}

// The run going on on this thread, if any: where a server whose last handle
// goes during it is left until the run is done with it.
struct RunRelease {
    const Server* server;
    Pointer<Server> released;
    RunRelease* previous;
};
thread_local RunRelease* t_run_release = nullptr;

rest::detail::SeamHook<const std::string&>& configure_hook()
{
    static auto* hook = new rest::detail::SeamHook<const std::string&>;
    return *hook;
}

} // namespace

void detail::SetConfigureHook(std::function<void(const std::string&)> hook)
{
    configure_hook().Set(std::move(hook));
}

Server::Server(const std::string& id, const std::string& file, const Handler& handler, Allocator* allocator,
               ChannelFactoryPointer factory)
    : m_logger("SERVER"), m_endpoints(StdAllocator<EndpointPointer>(allocator)),
      m_request_handler(handler, [this](std::error_code error) { NotifyErrorHandler(error); }),
      m_channel_factory(std::move(factory)), m_last_error(0, std::system_category())
{
    if (!m_channel_factory) {
        m_channel_factory = MakePointer<tls::ChannelFactory>(GetDefaultAllocator());
    }
    Configure(id, file);
    Setup();
}

Server::Server(const std::string& id, const Handler& handler, Allocator* allocator, ChannelFactoryPointer factory)
    : Server(id, std::string(), handler, allocator, std::move(factory))
{
}

Server::Server(const std::string& id, const std::string& file, const Router& router, Allocator* allocator,
               ChannelFactoryPointer factory)
    : Server(id, file, Handler([&router](const ServerRequest& request, ServerReply& reply) { router(request, reply); }),
             allocator, std::move(factory))
{
}

Server::Server(const std::string& id, const Router& router, Allocator* allocator, ChannelFactoryPointer factory)
    : Server(id, std::string(), router, allocator, std::move(factory))
{
}

Server::~Server()
{
    // No observer of the application is called once it may be gone.
    m_request_handler.SetCallbacks({}, {});
    Shutdown();
    // A stop task that another thread started holds the start lock until
    // it has ended; nothing of it may run once this object is gone.
    { std::lock_guard start(m_start_lock); }
    {
        std::lock_guard lock(m_stop_thread_lock);
        // Ends with that stop: it waits for the run (see StopTask).
        if (m_stop_thread.joinable()) {
            m_stop_thread.join();
        }
    }
    JoinRunThread();
    // A run that ended by itself (a failure) left the event thread running
    // on the websockets of the endpoints' connections: it ends first.
    m_request_handler.GetRegistry().Close();
    // The endpoints and their connections go before the request handler
    // their requests reach.
    m_endpoints.clear();
}

void Server::Release(Pointer<Server> server) noexcept
{
    if (!server || !server->OnOwnThread()) {
        // Destroyed here, as `server` goes.
        return;
    }
    // The destructor would wait for this very thread. The application has
    // let the server go: nothing of it is called any more, and no request
    // begins (the loop stops; a stop that is already under way goes on).
    server->m_request_handler.SetCallbacks({}, {});
    server->m_state_observer.Set({});
    server->m_error_observer.Set({});
    server->m_io_service.stop();
    if (t_run_release != nullptr && t_run_release->server == server.get()) {
        // Its run takes it once the run is done with it: nothing of its end
        // goes on beside this thread (nor while exit() runs on it).
        t_run_release->released = std::move(server);
        return;
    }
    EndOnAThreadOfItsOwn(std::move(server));
}

void Server::EndOnAThreadOfItsOwn(Pointer<Server> server) noexcept
{
    // Held by a raw pointer until the thread has it: a thread that cannot
    // be made must not destroy it here.
    auto deleter = server.get_deleter();
    Server* const released = server.release();
    try {
        // Detached: it ends once the destructor has waited for the threads
        // of the server, the one that let it go among them, which returns.
        std::thread([released, deleter]() mutable { deleter(released); }).detach();
    } catch (const std::system_error& e) {
        released->m_logger.LogError() << "Server let go on its own thread stays undestroyed: " << e.what();
    }
}

void Server::Configure(const std::string& id, const std::string& file)
{
    auto& store = config::ConfigurationManagerType<config::Configuration>::Instance();
    if (!store.Configure(file)) {
        NotifyErrorHandler(generic(GenericErrorCode::kConfigurationError));
        m_logger.LogWarn() << "Configuration file " << file << " was not found";
    }
    config::Configuration configuration = store.Get(id);
    config::Configuration::Bindings bindings = configuration.GetBindings();
    if (bindings.empty()) {
        NotifyErrorHandler(generic(GenericErrorCode::kConfigurationError));
        throw ConfigurationException("Configuration '" + id + "' has no bindings");
    }
    for (config::Binding& binding : bindings) {
        auto endpoint = MakePointer<NetworkEndpoint>(GetDefaultAllocator(), m_io_service, m_channel_factory.get(),
                                                     m_endpoints.get_allocator().GetAllocator());
        endpoint->SetErrorHandler([this](std::error_code error) { NotifyErrorHandler(error); });
        endpoint->Configure(configuration);
        endpoint->Bind(binding);
        m_endpoints.push_back(std::move(endpoint));
    }
    configure_hook().Pass(id);
    // Later readers of the instance see the ports in use. Stored in place:
    // the entry read above, written back whole, would undo what another
    // thread changed in it meanwhile.
    configuration.SetBindings(bindings);
    if (!store.Update(id, [&bindings](config::Configuration& entry) { entry.SetBindings(bindings); })) {
        m_logger.LogWarn() << "Configuration '" << id << "' was removed while its server was made";
    }
    m_request_handler.Configure(configuration);
    event::EventInfo& limits = event::EventInfo::ForInstance(id);
    limits.SetMinEventInterval(configuration.GetMinEventInterval());
    limits.SetMinEventUpdateLimit(configuration.GetMinEventUpdateLimit());
    limits.SetMaxClientSubscriptions(configuration.GetMaxClientSubscriptions());
    limits.SetMaxTotalSubscriptions(configuration.GetMaxTotalSubscriptions());
    limits.SetWebsocketConnectionLimit(configuration.GetWebsocketConnectionLimit());
    limits.SetWebsocketConnectionLimitErrorCode(configuration.GetWebsocketConnectionLimitErrorCode());
    limits.SetWebsocketConnectionLimitErrorMessage(configuration.GetWebsocketConnectionLimitErrorMessage());
}

void Server::ObserveSubscriptions(const std::function<void(ServerEvent)>& on_subscription,
                                  const std::function<void(ServerEvent&, SubscriptionState)>& on_state)
{
    m_request_handler.SetCallbacks(on_subscription, on_state);
}

void Server::Setup()
{
    SetDefaultResponseField(net::HttpHeader::sServer, std::string("Veltrano ara::rest/") + NX_PLATFORM_RELEASE);
}

bool Server::IsStarted() const
{
    const State state = m_state.load();
    return state == State::Starting || state == State::Running;
}

bool Server::OnRunThread() const
{
    return m_run_thread_id.load() == std::this_thread::get_id();
}

bool Server::OnOwnThread()
{
    return OnRunThread() || m_stop_task_thread_id.load() == std::this_thread::get_id() ||
           m_request_handler.GetRegistry().OnRegistryThread();
}

void Server::JoinRunThread()
{
    // Ends once the loop was stopped and the handler it runs returned.
    if (m_run_thread.joinable() && m_run_thread.get_id() != std::this_thread::get_id()) {
        m_run_thread.join();
    }
}

std::future<void> Server::Start(StartupPolicy policy)
{
    m_logger.LogInfo() << std::string("Server is starting, startup policy: ") + text_of(policy);
    // The pending stop waits for this very thread (the run, or the registry
    // it closes), or is this thread's (an observer the stop calls as it
    // closes the registry, under the start lock): a start here could only
    // wait for ever.
    if (m_pending_stops.load() > 0 && OnOwnThread()) {
        NotifyErrorHandler(generic(GenericErrorCode::kApplicationError));
        throw LogicException(
            "Server::Start: a start cannot wait for a stop on the server's own run, event or stop thread");
    }
    std::unique_lock lock(m_start_lock);
    // Ends with the pending stops: each counts itself down however it ends.
    m_stops_done.wait(lock, [this] { return m_pending_stops.load() == 0; });
    if (IsStarted()) {
        NotifyErrorHandler(generic(GenericErrorCode::kApplicationError));
        throw LogicException("Server is already started.");
    }
    // A run that ended by itself (a failure) left its thread to be joined.
    JoinRunThread();
    UpdateState(State::Starting);
    for (auto& endpoint : m_endpoints) {
        const NetworkEndpoint* accepted_by = endpoint.get();
        endpoint->Accept([this, accepted_by](HttpServerRequest& request, HttpServerResponse& response) {
            OnRequest(*accepted_by, request, response);
        });
    }
    m_request_handler.GetRegistry().Open();
    // Cleared here, not in the run: a stop that comes before the run thread
    // reaches the loop then ends the run at once instead of being lost.
    m_io_service.restart();
    std::promise<bool> result;
    m_run_result = result.get_future();
    if (policy != StartupPolicy::kAttached) {
        std::promise<void> done;
        std::future<void> started = done.get_future();
        m_run_thread = std::thread([this, result = std::move(result), done = std::move(done)]() mutable {
            Run(std::move(result));
            done.set_value();
        });
        return started;
    }
    lock.unlock();
    // Made before the run: once the run has published its result this
    // object may be gone (its last handle let go on this thread).
    std::future<void> done = MakeCompletedTask();
    Run(std::move(result));
    return done;
}

void Server::Run(std::promise<bool> result)
{
    // A last handle let go during this run on its thread leaves the server
    // here (Release), and it ends once the run no longer uses it.
    RunRelease release{this, {}, t_run_release};
    t_run_release = &release;
    m_run_thread_id.store(std::this_thread::get_id());
    try {
        // A stop asked for before the run began keeps its Stopping.
        State starting = State::Starting;
        if (m_state.compare_exchange_strong(starting, State::Running)) {
            NotifyStateHandler(State::Running);
        }
        m_logger.LogInfo() << "Server started";
        m_io_service.run();
        UpdateState(State::Stopped);
        m_logger.LogInfo() << "Server stopped";
        m_run_thread_id.store(std::thread::id());
        // The last use of this object: a stop, or the end of a server
        // released on this thread, goes on from here.
        result.set_value(true);
    } catch (const std::exception& e) {
        UpdateState(State::Stopped);
        m_logger.LogError() << "Server run failed, details:" << e.what();
        m_run_thread_id.store(std::thread::id());
        result.set_exception(std::current_exception());
    }
    t_run_release = release.previous;
    if (release.released) {
        EndOnAThreadOfItsOwn(std::move(release.released));
    }
}

std::future<void> Server::Stop(ShutdownPolicy policy)
{
    m_logger.LogInfo() << std::string("Server is stopping, shutdown policy: ") + text_of(policy);
    if (!IsStarted()) {
        NotifyErrorHandler(generic(GenericErrorCode::kApplicationError));
        throw LogicException("Server has not been started.");
    }
    ++m_pending_stops;
    UpdateState(State::Stopping);
    // The stop closes the registry, which waits for its thread: from an
    // observer there it goes on by itself, as from the run thread.
    try {
        if (!OnRunThread() && !m_request_handler.GetRegistry().OnRegistryThread()) {
            return std::async(std::launch::async, [this, policy] { StopTask(policy); });
        }
        // The stop waits for the run thread, so it cannot be waited for here.
        std::lock_guard lock(m_stop_thread_lock);
        // A stop of an earlier run: it has ended, as this run's start waited
        // for it; only its thread's exit is left.
        if (m_stop_thread.joinable()) {
            m_stop_thread.join();
        }
        m_stop_thread = std::thread([this, policy] {
            try {
                StopTask(policy);
            } catch (const std::exception& e) {
                m_logger.LogWarn() << "Server stop failed, details:" << e.what();
            }
        });
    } catch (const std::system_error&) {
        // No thread for the stop task: no start is to wait for it.
        --m_pending_stops;
        m_stops_done.notify_all();
        throw;
    }
    std::promise<void> refused;
    refused.set_exception(std::make_exception_ptr(LogicException(
        "Server::Stop: a stop cannot be waited for on the server's own run or event thread; it goes on by itself")));
    return refused.get_future();
}

void Server::StopTask(ShutdownPolicy policy)
{
    std::lock_guard lock(m_start_lock);
    m_stop_task_thread_id.store(std::this_thread::get_id());
    // However the stop ends, a start that waits for it goes on.
    struct Ended {
        Server& server;
        ~Ended()
        {
            server.m_stop_task_thread_id.store(std::thread::id());
            --server.m_pending_stops;
            server.m_stops_done.notify_all();
        }
    } ended{*this};
    m_request_handler.GetRegistry().Close();
    for (auto& endpoint : m_endpoints) {
        endpoint->Close(policy);
    }
    m_io_service.stop();
    std::exception_ptr failure;
    if (m_run_result.valid()) {
        std::future<bool> result = std::move(m_run_result);
        try {
            // The run returns once the loop is stopped (above), after the
            // handler it runs: the application's, which must return.
            result.get();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    JoinRunThread();
    m_logger.LogInfo() << "Server stopped";
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Server::Shutdown() noexcept
{
    try {
        if (IsStarted()) {
            std::future<void> stopped = Stop(ShutdownPolicy::kForced);
            stopped.get();
        }
    } catch (const std::exception& e) {
        m_logger.LogWarn() << "Server stop failed, details:" << e.what();
    } catch (...) {
        m_logger.LogWarn() << "Server stop failed, details: unknown";
    }
}

void Server::OnRequest(const NetworkEndpoint& endpoint, HttpServerRequest& request, HttpServerResponse& response)
{
    if (IsHost(request, endpoint)) {
        m_request_handler.Handle(request, response);
        return;
    }
    m_logger.LogWarn() << "Responding HTTP BadRequest (400)";
    response.SetStatus(400);
    response.SetTransportField(net::HttpHeader::sConnection, "Close");
    response.Send(std::string()).get();
}

bool Server::IsHost(HttpServerRequest& request, const NetworkEndpoint& endpoint)
{
    // The same head as the request before on this connection, which passed.
    if (request.IsHostChecked()) {
        return true;
    }
    const std::string* field = request.GetHostField();
    if (field == nullptr) {
        m_logger.LogWarn() << "No host header";
        NotifyErrorHandler(generic(GenericErrorCode::kInvalidArgument));
        return false;
    }
    // The field itself unless the target names the host: no copy per request.
    std::string named;
    const Uri& target = request.GetUri();
    const bool absolute = target.HasScheme() || target.HasHost();
    if (absolute) {
        // An absolute-form target names the host itself and takes the
        // place of the Host field; it must name this server as well.
        const std::string name = target.GetHost();
        const bool bracket = name.find(':') != std::string::npos && !name.starts_with('[');
        named.assign(bracket ? "[" : "").append(name).append(bracket ? "]" : "");
        if (target.HasPort()) {
            named += ":" + std::to_string(target.GetPort());
        }
    }
    const std::string& host = absolute ? named : *field;
    switch (CheckHost(host, endpoint.GetAddress(), endpoint.GetPort())) {
    case HostVerdict::kMatch:
        request.SetHostChecked();
        return true;
    case HostVerdict::kUnparsable:
        m_logger.LogError() << "Invalid Host header '" << host << "' provided by the client";
        break;
    case HostVerdict::kMismatch:
        break;
    }
    m_logger.LogWarn() << "Client sent Host header '" << host << "' which does not match the server "
                       << endpoint.ToString();
    NotifyErrorHandler(generic(GenericErrorCode::kInvalidArgument));
    return false;
}

void Server::ObserveState(const std::function<void(State)>& observer)
{
    m_state_observer.Set(observer);
}

void Server::ObserveError(const std::function<void(std::error_code)>& observer)
{
    m_error_observer.Set(observer);
}

std::error_code Server::GetError() const
{
    std::lock_guard lock(m_error_lock);
    return m_last_error;
}

void Server::SetDefaultResponseField(const std::string& name, const std::string& value)
{
    m_request_handler.SetDefaultResponseField(name, value);
}

void Server::ClearDefaultResponseFields()
{
    m_request_handler.ClearDefaultResponseFields();
}

void Server::UpdateState(State state)
{
    m_state.store(state);
    NotifyStateHandler(state);
}

void Server::NotifyStateHandler(State state)
{
    m_state_observer.Call(state);
}

void Server::NotifyErrorHandler(const std::error_code& error)
{
    {
        std::lock_guard lock(m_error_lock);
        m_last_error = error;
    }
    m_error_observer.Call(error);
}

std::future<void> Server::MakeCompletedTask() const
{
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

} // namespace ara::rest::impl
