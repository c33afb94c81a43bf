#pragma once

// impl::Server: the object behind ara::rest::Server. It owns the event loop
// of one configured instance, one network endpoint per binding, the request
// handler and the channel factory, and runs the loop on exactly one thread
// between Start and Stop.
//
// Start and stop: Start (under the start lock) arms every endpoint, clears
// the loop's stopped flag and publishes the run result before the run
// begins, so a Stop that comes before the run thread reaches the loop is
// never lost (the loop then returns at once). The stop task holds the start
// lock for its whole run: it closes the endpoints, stops the loop, waits for
// the run result and joins the run thread. A Start while a stop that was
// asked for has not yet run waits for it: taking the start lock first, it
// would otherwise wait for (or start beside) the run that only that stop
// ends. A run that begins after a Stop leaves the state at Stopping.
//
// Threads: a detached run is a thread of this object (joined by the stop
// task or the destructor), so dropping the start future never blocks. A
// Stop called on the run thread cannot be waited for there (the stop waits
// for that very thread): it goes on on a thread of its own, and its future
// holds a LogicException that says so.
//
// The end: the destructor stops the server and waits for its threads, so
// it never runs on one of them (the run thread, the event thread, the stop
// task's). A last handle let go there (by a handler or an observer, or by
// exit() called there) goes through Release, which hands the server to a
// thread of its own to be destroyed: what the thread of the server still
// uses stays until that thread is done with it. On the run thread the run
// itself hands it over as it ends, so nothing of the end goes on beside a
// run that never returns (exit() there).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/io_service.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/router.h"
#include "ara/rest/server.h"
#include "ara/rest/util/logger.h"
#include "ara/rest/util/serial_observer.h"
#include "http/network_endpoint.h"
#include "http/request_handler.h"

namespace ara::rest::impl {

class Server {
public:
    using Handler = ara::rest::Server::Handler;
    using State = ara::rest::Server::State;
    using ChannelFactoryPointer = ara::rest::Server::ChannelFactoryPointer;
    using EndpointPointer = Pointer<NetworkEndpoint>;

    Server(const std::string& id, const std::string& file, const Handler& handler, Allocator* allocator,
           ChannelFactoryPointer factory);
    Server(const std::string& id, const Handler& handler, Allocator* allocator, ChannelFactoryPointer factory);
    Server(const std::string& id, const std::string& file, const Router& router, Allocator* allocator,
           ChannelFactoryPointer factory);
    Server(const std::string& id, const Router& router, Allocator* allocator, ChannelFactoryPointer factory);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The end of the server its last handle lets go: destroyed here, or,
    // on a thread of the server, on a thread of its own once that thread
    // is done with it. From then on no observer of the application is
    // called and no request begins; a call under way on another thread of
    // the server ends first. Never throws.
    static void Release(Pointer<Server> server) noexcept;

    std::future<void> Start(StartupPolicy policy);
    std::future<void> Stop(ShutdownPolicy policy);
    // Stops a started server (Forced) and waits; never throws.
    void Shutdown() noexcept;
    bool IsStarted() const;

    void ObserveState(const std::function<void(State)>& observer);
    void ObserveError(const std::function<void(std::error_code)>& observer);
    std::error_code GetError() const;
    void ObserveSubscriptions(const std::function<void(ServerEvent)>& on_subscription,
                              const std::function<void(ServerEvent&, SubscriptionState)>& on_state);

    void SetDefaultResponseField(const std::string& name, const std::string& value);
    void ClearDefaultResponseFields();

    // The Host check of a request against the endpoint that accepted it.
    bool IsHost(HttpServerRequest& request, const NetworkEndpoint& endpoint);

    // The bound endpoints, in the order of the bindings.
    const std::vector<EndpointPointer, StdAllocator<EndpointPointer>>& GetEndpoints() const { return m_endpoints; }

private:
    // Destroys `server` on a thread made for it (detached).
    static void EndOnAThreadOfItsOwn(Pointer<Server> server) noexcept;
    void Configure(const std::string& id, const std::string& file);
    void Setup();
    void Run(std::promise<bool> result);
    void StopTask(ShutdownPolicy policy);
    void OnRequest(const NetworkEndpoint& endpoint, HttpServerRequest& request, HttpServerResponse& response);
    void UpdateState(State state);
    void NotifyStateHandler(State state);
    void NotifyErrorHandler(const std::error_code& error);
    std::future<void> MakeCompletedTask() const;
    bool OnRunThread() const;
    // The run thread, the event thread or the stop task's thread.
    bool OnOwnThread();
    void JoinRunThread();

    util::Logger m_logger;
    // The application's observers, called one at a time with no lock of
    // the server held: the run and event threads never wait for one, and an
    // error observer that stops the server meets no state observer that
    // asks for the error. Values that come during a call wait for it, at
    // most this many. Before the parts that report to them, which go first.
    static constexpr std::size_t kMaxPendingObserverCalls = 256;
    util::SerialObserver<std::error_code> m_error_observer{m_logger, "error observer", kMaxPendingObserverCalls};
    util::SerialObserver<State> m_state_observer{m_logger, "state observer", kMaxPendingObserverCalls};
    // Run by one thread (the run thread), so told so: the loop then wakes
    // no other thread for work that thread takes itself. Other threads
    // still post to it (a stop, late replies), which stays locked.
    asio::io_service m_io_service{1};
    std::vector<EndpointPointer, StdAllocator<EndpointPointer>> m_endpoints;
    RequestHandler m_request_handler;
    std::mutex m_start_lock;
    // Stops asked for and not yet ended; a stop task counts its own down
    // under the start lock and tells the starts that wait.
    std::atomic<int> m_pending_stops{0};
    std::condition_variable m_stops_done;
    std::atomic<State> m_state{State::Stopped};
    ChannelFactoryPointer m_channel_factory;
    // The last error reported; its lock is never held across a call out.
    std::error_code m_last_error;
    mutable std::mutex m_error_lock;
    std::future<bool> m_run_result;

    std::thread m_run_thread;
    // Set while a run goes on, until its result is published (its last use
    // of this object).
    std::atomic<std::thread::id> m_run_thread_id{};
    // Set while a stop task runs (under the start lock).
    std::atomic<std::thread::id> m_stop_task_thread_id{};
    // A stop started on the run thread; joined by the next stop or the destructor.
    std::thread m_stop_thread;
    std::mutex m_stop_thread_lock;
};

} // namespace ara::rest::impl
