// ara::rest::Server: the public handle over impl::Server.

#include "ara/rest/server.h"

#include <ostream>

#include "ara/rest/exception.h"
#include "server/server_impl.h"

namespace ara::rest {
namespace {

// A moved-from handle holds no server; using it is a clear error, not a
// null dereference.
impl::Server& held(const Pointer<impl::Server>& server)
{
    // The calls below go through this check, so each of them throws on an empty handle before it
    // touches the server.
    if (!server) {
        throw LogicException("Server handle holds no server (it was moved from)");
    }
    return *server;
}

} // namespace

// The allocator is passed twice: to MakePointer for the server object and to the server for its
// list of endpoints.
Server::Server(const std::string& id, const Handler& handler, Allocator* allocator, ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, handler, allocator, std::move(factory)))
{
}

Server::Server(const std::string& id, const std::string& file, const Handler& handler, Allocator* allocator,
               ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, file, handler, allocator, std::move(factory)))
{
}

// The server keeps a reference to the router, not a copy, so the router must outlive it. Routes
// changed later apply to later requests.
Server::Server(const std::string& id, const Router& router, Allocator* allocator, ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, router, allocator, std::move(factory)))
{
}

Server::Server(const std::string& id, const std::string& file, const Router& router, Allocator* allocator,
               ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, file, router, allocator, std::move(factory)))
{
}

Server::Server(Server&& other) noexcept = default;

// The server held so far is ended, not swapped into `other`, which is left empty.
Server& Server::operator=(Server&& other) noexcept
{
    // Without this check a self-move would release the handle's own server.
    if (this != &other) {
        // Set aside first, so that this handle already holds the new server when Release ends the
        // old one, which can take as long as a forced stop.
        Pointer<impl::Server> replaced = std::move(m_impl);
        m_impl = std::move(other.m_impl);
        impl::Server::Release(std::move(replaced));
    }
    return *this;
}

Server::~Server()
{
    // Release destroys the server here, unless this is one of the server's own threads. The
    // destructor would then wait for itself, so the end is left to the run or to another thread.
    impl::Server::Release(std::move(m_impl));
}

std::future<void> Server::Start(StartupPolicy policy)
{
    // With the attached policy the run happens on the calling thread, and this returns only when
    // it has ended. Otherwise the future becomes ready at the end of the run.
    return held(m_impl).Start(policy);
}

std::future<void> Server::Stop(ShutdownPolicy policy)
{
    // Throws if the server is not started. On the server's own run or event thread the future
    // holds an exception at once, while the stop goes on by itself.
    return held(m_impl).Stop(policy);
}

bool Server::IsStarted() const
{
    // True from Starting on, before the run has begun.
    return held(m_impl).IsStarted();
}

void Server::ObserveState(const std::function<void(State)>& observer)
{
    held(m_impl).ObserveState(observer);
}

void Server::ObserveError(const std::function<void(std::error_code)>& observer)
{
    held(m_impl).ObserveError(observer);
}

std::error_code Server::GetError() const
{
    // The last error reported; it stays until another one replaces it.
    return held(m_impl).GetError();
}

void Server::ObserveSubscriptions(const std::function<void(ServerEvent)>& on_subscription,
                                  const std::function<void(ServerEvent&, SubscriptionState)>& on_state)
{
    held(m_impl).ObserveSubscriptions(on_subscription, on_state);
}

void Server::SetDefaultResponseField(const std::string& name, const std::string& value)
{
    held(m_impl).SetDefaultResponseField(name, value);
}

void Server::ClearDefaultResponseFields()
{
    held(m_impl).ClearDefaultResponseFields();
}

std::ostream& operator<<(std::ostream& out, Server::State state)
{
    switch (state) {
    case Server::State::Starting:
        return out << "Starting";
    case Server::State::Running:
        return out << "Running";
    case Server::State::Stopping:
        return out << "Stopping";
    case Server::State::Stopped:
        return out << "Stopped";
    }
    // Reached only by a value outside the enumerators, which is printed as its number.
    return out << static_cast<unsigned>(state);
}

} // namespace ara::rest
