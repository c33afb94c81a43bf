#include "core/client_impl.h"

#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/tls/channel_factory.h"

#ifndef NX_PLATFORM_RELEASE
#define NX_PLATFORM_RELEASE "0"
#endif

namespace ara::rest::impl {

const std::string ClientImpl::sUserAgent = std::string("Veltrano ara::rest v") + NX_PLATFORM_RELEASE;

namespace {

Pointer<crypto::ChannelFactory> default_factory(Pointer<crypto::ChannelFactory> given)
{
    if (given) {
        return given;
    }
    return MakePointer<tls::ChannelFactory>(GetDefaultAllocator());
}

} // namespace

config::Configuration ClientImpl::LoadConfiguration(const util::Logger& logger, const std::string& id,
                                                    const std::string& file)
{
    auto& manager = config::ConfigurationManagerType<config::Configuration>::Instance();
    if (!file.empty() && !manager.Configure(file)) {
        logger.LogError() << "Configuration file '" + file + "' was not found";
    }
    return manager.Get(id);
}

ClientImpl::ClientImpl(std::string instance_id, const std::string& configuration_file, Allocator* allocator,
                       Pointer<crypto::ChannelFactory> channel_factory, bool follow_redirects)
    : m_logger("CLIENT_IMPL"),
      m_last_error(0, std::system_category()),
      m_instance_id(std::move(instance_id)),
      m_configuration(LoadConfiguration(m_logger, m_instance_id, configuration_file)),
      m_channel_factory(default_factory(std::move(channel_factory))),
      m_manager(m_runner.GetIOService(), m_channel_factory.get(), allocator),
      m_event_manager(std::allocate_shared<EventManager>(
          StdAllocator<EventManager>(GetDefaultAllocator()),
          [this](std::error_code error) {
              m_logger.LogWarn() << "Event manager error";
              CallErrorHandler(error);
          },
          m_manager)),
      m_resolver(m_runner.GetIOService()),
      m_sender(m_configuration, m_resolver, m_manager, [this](std::error_code error) { CallErrorHandler(error); },
               m_manager.GetAllocator(), follow_redirects)
{
    serialize::SerializerRegistry::Instance().Register(MakePointer<serialize::JSONSerializer>(GetDefaultAllocator()));
    m_event_manager->Configure(m_configuration);
    m_manager.Configure(m_configuration);
    m_sender.AddDefaultRequestHeader(net::HttpHeader::sUserAgent, sUserAgent);
    m_logger.LogDebug() << "Constructed with instance id '" << m_instance_id << "' and configuration file '"
                        << configuration_file << "'";
}

ClientImpl::ClientImpl(std::string instance_id, Allocator* allocator, Pointer<crypto::ChannelFactory> channel_factory,
                       bool follow_redirects)
    : ClientImpl(std::move(instance_id), std::string(), allocator, std::move(channel_factory), follow_redirects)
{
}

ClientImpl::~ClientImpl()
{
    m_event_manager->ResetEventHandlers();
    // The stop started on a thread of its own: its waits end as Stop's do.
    if (m_stop_done.valid()) {
        m_stop_done.wait();
    }
    if (!m_stopped.exchange(true)) {
        Stop(ShutdownPolicy::kForced);
    }
    // An event's operation on another thread may still use the connections
    // (its wait ended with the stop): the members go after it.
    m_event_manager->Detach();
    m_logger.LogDebug() << "Destructed";
}

Pointer<Reply> ClientImpl::Send(const Request& request)
{
    try {
        return m_sender.Send(request);
    } catch (const NetworkException& e) {
        CallErrorHandler(make_error_code(e.GetCode()));
        m_logger.LogError() << "HTTP request failed:" << e.what();
        throw;
    } catch (const ConfigurationException& e) {
        m_logger.LogError() << "HTTP request failed:" << e.what();
        throw;
    } catch (const SerializationException& e) {
        m_logger.LogError() << "HTTP request failed:" << e.what();
        throw;
    } catch (const LogicException& e) {
        m_logger.LogError() << "HTTP request failed:" << e.what();
        throw;
    }
}

void ClientImpl::Stop(ShutdownPolicy policy)
{
    if (policy == ShutdownPolicy::kForced) {
        m_logger.LogDebug() << "Stopping all connections by force";
        m_manager.SetAcceptConnections(false);
        m_sender.SetStopped();
        m_event_manager->AbortConnection();
        m_manager.CloseAll();
        // Each closed connection leaves the set on the I/O thread, and
        // fails the requests still waiting on it.
        m_manager.WaitUntilAllClosed();
        WaitUntilAllRequestsHandled();
    } else {
        m_logger.LogDebug() << "Stopping all connections gracefully";
        m_event_manager->CloseConnection();
        // Each request ends with its answer, its connection's time-out (none
        // with a time-out of 0) or its connection's end.
        WaitUntilAllRequestsHandled();
        m_manager.SetAcceptConnections(false);
        m_sender.SetStopped();
        m_manager.CloseAll();
        m_manager.WaitUntilAllClosed();
    }
    m_runner.Stop();
    m_logger.LogDebug() << "All connections closed";
}

std::future<void> ClientImpl::StartStop(ShutdownPolicy policy)
{
    std::promise<void> done;
    m_stop_done = done.get_future().share();
    return std::async(std::launch::async, [this, policy, done = std::move(done)]() mutable {
        try {
            Stop(policy);
        } catch (...) {
            done.set_value();
            throw;
        }
        done.set_value();
    });
}

void ClientImpl::StartStopOnItsOwn(ShutdownPolicy policy)
{
    auto done = std::make_shared<std::promise<void>>();
    m_stop_done = done->get_future().share();
    std::thread([this, policy, done] {
        try {
            Stop(policy);
        } catch (const std::exception& e) {
            m_logger.LogWarn() << "Client stop failed, details:" << e.what();
        }
        // Nothing of this object is touched afterwards: the destructor may
        // run as soon as the value is set.
        done->set_value();
    }).detach();
}

Event ClientImpl::Subscribe(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                             const std::function<void(const ogm::Object&)>& on_notification,
                             const std::function<void(const Event&, SubscriptionState)>& on_state,
                             Pointer<ogm::Object> additional_fields)
{
    Uri::Builder builder(GetDefaultAllocator());
    builder.Path(uri.GetPath());
    builder.Query(uri.GetQuery());
    Uri target = builder.ToUri();
    if (uri.HasFragment()) {
        target.SetFragment(uri.GetFragment());
    }
    std::ostringstream policy_text;
    policy_text << policy;
    m_logger.LogInfo() << "Subscribing to URI" << target.ToString(false) << "with" << policy_text.str() << "policy and"
                       << static_cast<long long>(duration.count() / 1000) << "duration";
    auto event = m_event_manager->MakeEvent(target, policy, duration, on_notification, on_state,
                                            std::move(additional_fields));
    Event handle(event);
    m_event_manager->SubscribeEvent(event);
    return handle;
}

void ClientImpl::SetUnknownEventNotificationHandler(
    const std::function<void(const std::string&, const ogm::Object&)>& handler)
{
    m_event_manager->SetUnknownEventNotificationHandler(handler);
}

bool ClientImpl::IsUnknownEventNotificationHandlerSet() const
{
    return m_event_manager->IsUnknownEventNotificationHandlerSet();
}

void ClientImpl::IncrementOpenRequestCounter()
{
    // No lock: a waiter that has just seen 0 and goes to sleep is woken by
    // this request's decrement, which notifies under the lock.
    ++m_open_requests;
}

void ClientImpl::DecrementOpenRequestCounter()
{
    // Notified under the lock: the waiter may destroy this object as soon
    // as it sees the count at 0, so nothing of it is touched after unlock.
    std::lock_guard<std::mutex> lock(m_request_lock);
    --m_open_requests;
    m_requests_done.notify_all();
}

void ClientImpl::WaitUntilAllRequestsHandled()
{
    m_logger.LogDebug() << "Waiting for all request to be handled: " << m_open_requests.load();
    std::unique_lock<std::mutex> lock(m_request_lock);
    m_requests_done.wait(lock, [this] { return m_open_requests == 0; });
    m_logger.LogDebug() << "All requests are handled";
}

std::error_code ClientImpl::GetError() const
{
    std::lock_guard<std::mutex> lock(m_error_lock);
    return m_last_error;
}

void ClientImpl::SetErrorHandler(const ErrorObserver& observer)
{
    m_error_observer.Set(observer);
}

void ClientImpl::CallErrorHandler(const std::error_code& error)
{
    // The observer runs without the lock (it may ask GetError(), set another
    // observer or stop the client), one call at a time.
    {
        std::lock_guard<std::mutex> lock(m_error_lock);
        m_last_error = error;
    }
    m_error_observer.Call(error);
}

void ClientImpl::AddDefaultRequestHeader(const std::string& name, const std::string& value)
{
    m_sender.AddDefaultRequestHeader(name, value);
}

void ClientImpl::ClearDefaultRequestFields()
{
    m_sender.ClearDefaultRequestFields();
}

} // namespace ara::rest::impl
