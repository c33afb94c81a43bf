#pragma once

// ara::rest::Server: one configured REST server instance. Constructing it
// reads the configuration (the instance identifier in the process-wide
// configuration store, loaded from the given file) and binds every binding;
// Start serves on one run thread, Stop ends it. Every request first passes
// the Host check against the binding that accepted it (400 otherwise), then
// reaches the handler or the Router.
//
// Threads: the run thread runs the event loop (accepts, connection I/O, the
// handler); the event thread serves the websocket subscriptions (between
// Start and Stop) and calls the subscription observers; Stop's work runs on
// a task of its own. A Router is held by reference: keep it alive as long as
// the server.
//
// Futures: Start(Detached) and Stop return the futures of their tasks. A
// dropped Stop future makes the stop synchronous; a dropped Start future
// does not hold up its caller (the run goes on until Stop). Waiting on a
// Stop future on the run or event thread itself (from a handler or an
// observer) would wait for that thread: the stop then goes on by itself and
// its future holds a LogicException.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <system_error>

#include "ara/rest/allocator.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/request_method.h"
#include "ara/rest/router.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_event.h"
#include "ara/rest/server_request.h"

namespace ara::rest {

namespace impl {
class Server;
}

class Server {
public:
    enum class State : std::uint8_t {
        Starting = 0,
        Running = 1,
        Stopping = 2,
        Stopped = 3,
    };
    using Handler = std::function<void(const ServerRequest&, ServerReply&)>;
    using ChannelFactoryPointer = Pointer<crypto::ChannelFactory>;

    Server(const std::string& id, const Handler& handler, Allocator* allocator = GetDefaultAllocator(),
           ChannelFactoryPointer factory = {});
    Server(const std::string& id, const std::string& file, const Handler& handler,
           Allocator* allocator = GetDefaultAllocator(), ChannelFactoryPointer factory = {});
    Server(const std::string& id, const Router& router, Allocator* allocator = GetDefaultAllocator(),
           ChannelFactoryPointer factory = {});
    Server(const std::string& id, const std::string& file, const Router& router,
           Allocator* allocator = GetDefaultAllocator(), ChannelFactoryPointer factory = {});

    // A moved-from handle holds no server: its operations throw
    // LogicException.
    Server(Server&& other) noexcept;
    Server& operator=(Server&& other) noexcept;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // A started server is stopped (Forced) first. On a thread of the server
    // (in a handler or an observer, or as exit() runs there) it cannot wait
    // for that thread: it returns at once, no observer is called and no
    // request begins from then on, and the server ends on a thread of its
    // own once its threads are done; the allocator it was made with stays
    // until then. The same holds for a server a move assignment replaces.
    ~Server();

    // Attached: serves on the calling thread and returns, with a ready
    // future, once the server has stopped. Detached: serves on a thread of
    // its own. LogicException "Server is already started." when started.
    std::future<void> Start(StartupPolicy policy = StartupPolicy::kDetached);
    // LogicException "Server has not been started." when not started.
    std::future<void> Stop(ShutdownPolicy policy = ShutdownPolicy::kGraceful);
    bool IsStarted() const;

    // Observers are called one at a time and in the order of what they are
    // told, with no lock of the server held: what comes during a call (on
    // another thread) is told by that call's thread next, so no server
    // thread waits for an observer. An observer may call GetError and set
    // observers; setting one returns once a call of the one it replaced on
    // another thread has ended, so an observer must not wait for a thread
    // that sets its replacement. A state observer must not call Start or
    // Stop.
    void ObserveState(const std::function<void(State)>& observer);
    void ObserveError(const std::function<void(std::error_code)>& observer);
    std::error_code GetError() const;

    // The subscription observers of websocket clients, called on the
    // server's event thread: the first receives each new subscription (keep
    // the handle to keep it), the second is offered each state (accept it
    // with SetSubscriptionState, or refuse by leaving the state; SendError
    // first names the refusal). Both may be empty (every subscription is
    // then refused with 500).
    void ObserveSubscriptions(const std::function<void(ServerEvent)>& on_subscription,
                              const std::function<void(ServerEvent&, SubscriptionState)>& on_state);

    // Fields added to every reply unless the handler set them; the first
    // value of a name stays. "Server" holds the banner unless the
    // configuration's default headers set it.
    void SetDefaultResponseField(const std::string& name, const std::string& value);
    void ClearDefaultResponseFields();

private:
    Pointer<impl::Server> m_impl;
};

std::ostream& operator<<(std::ostream& out, Server::State state);

} // namespace ara::rest
