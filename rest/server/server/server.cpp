// ara::rest::Server: the public handle over impl::Server.

#include "ara/rest/server.h"

#include <ostream>

#include "server/server_impl.h"

namespace ara::rest {

Server::Server(const std::string& id, const Handler& handler, Allocator* allocator, ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, handler, allocator, std::move(factory)))
{
}

Server::Server(const std::string& id, const std::string& file, const Handler& handler, Allocator* allocator,
               ChannelFactoryPointer factory)
    : m_impl(MakePointer<impl::Server>(allocator, id, file, handler, allocator, std::move(factory)))
{
}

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
Server& Server::operator=(Server&& other) noexcept = default;
Server::~Server() = default;

std::future<void> Server::Start(StartupPolicy policy)
{
    return m_impl->Start(policy);
}

std::future<void> Server::Stop(ShutdownPolicy policy)
{
    return m_impl->Stop(policy);
}

bool Server::IsStarted() const
{
    return m_impl->IsStarted();
}

void Server::ObserveState(const std::function<void(State)>& observer)
{
    m_impl->ObserveState(observer);
}

void Server::ObserveError(const std::function<void(std::error_code)>& observer)
{
    m_impl->ObserveError(observer);
}

std::error_code Server::GetError() const
{
    return m_impl->GetError();
}

void Server::SetDefaultResponseField(const std::string& name, const std::string& value)
{
    m_impl->SetDefaultResponseField(name, value);
}

void Server::ClearDefaultResponseFields()
{
    m_impl->ClearDefaultResponseFields();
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
    return out << static_cast<unsigned>(state);
}

} // namespace ara::rest
