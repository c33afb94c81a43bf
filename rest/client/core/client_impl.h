#pragma once

// Everything one client owns: its configuration (a copy, read once), its
// I/O thread, the channel factory, the connection manager, the address
// resolver and the request sender. Counts the requests in flight, reports
// errors to one observer, and stops gracefully or by force.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/crypto/channel.h"
#include "ara/rest/net/address_resolver.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/request_method.h"
#include "ara/rest/util/logger.h"
#include "ara/rest/util/serial_observer.h"
#include "ara/rest/event.h"
#include "ara/rest/ogm/object.h"
#include "http/event_manager.h"
#include "io/io_service_runner.h"
#include "sender/request_sender.h"

namespace ara::rest::impl {

class ClientImpl {
public:
    using ErrorObserver = std::function<void(std::error_code)>;

    static const std::string sUserAgent;

    ClientImpl(std::string instance_id, const std::string& configuration_file, Allocator* allocator,
               Pointer<crypto::ChannelFactory> channel_factory, bool follow_redirects);
    ClientImpl(std::string instance_id, Allocator* allocator, Pointer<crypto::ChannelFactory> channel_factory,
               bool follow_redirects);
    ~ClientImpl();
    ClientImpl(const ClientImpl&) = delete;
    ClientImpl& operator=(const ClientImpl&) = delete;

    Pointer<Reply> Send(const Request& request);
    void Stop(ShutdownPolicy policy);
    // Runs Stop on a thread of its own; the destructor waits for it, so a
    // client may go while its stop still runs.
    std::future<void> StartStop(ShutdownPolicy policy);
    // The same for a caller that cannot wait (the I/O thread): nobody holds
    // the stop's future, the destructor still waits for the stop.
    void StartStopOnItsOwn(ShutdownPolicy policy);

    // Set by the handle's Stop, read by the handle and the destructor.
    std::atomic<bool>& StoppedFlag() { return m_stopped; }
    bool IsIOThread() const { return m_runner.IsIOThread(); }

    void IncrementOpenRequestCounter();
    void DecrementOpenRequestCounter();
    void WaitUntilAllRequestsHandled();
    std::uint64_t OpenRequests() const { return m_open_requests; }

    std::error_code GetError() const;
    // Replaces the observer. Returns once a call of the observer it
    // replaced that another thread is making has ended, so what that one
    // captured may go as soon as this returns; from inside an observer
    // call it does not wait for that call. An observer must therefore not
    // wait for a thread that replaces it.
    void SetErrorHandler(const ErrorObserver& observer);
    void CallErrorHandler(const std::error_code& error);

    void AddDefaultRequestHeader(const std::string& name, const std::string& value);
    void ClearDefaultRequestFields();

    // Only the path, query and fragment of `uri` are kept: the event
    // manager's websocket decides where the subscription goes.
    Event Subscribe(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                    const std::function<void(const ogm::Object&)>& on_notification,
                    const std::function<void(const Event&, SubscriptionState)>& on_state,
                    Pointer<ogm::Object> additional_fields);
    void SetUnknownEventNotificationHandler(const std::function<void(const std::string&, const ogm::Object&)>& handler);
    bool IsUnknownEventNotificationHandlerSet() const;

    const config::Configuration& GetConfiguration() const { return m_configuration; }

private:
    static config::Configuration LoadConfiguration(const util::Logger& logger, const std::string& id,
                                                   const std::string& file);

    util::Logger m_logger;
    // Errors that come while an observer call runs wait for the thread
    // running it, at most this many: calls never overlap and no failing
    // thread waits for another's observer.
    static constexpr std::size_t kMaxPendingErrors = 256;
    mutable std::mutex m_error_lock;
    std::error_code m_last_error;
    util::SerialObserver<std::error_code> m_error_observer{m_logger, "error observer", kMaxPendingErrors};
    std::string m_instance_id;
    config::Configuration m_configuration;
    std::atomic<bool> m_stopped{false};
    IOServiceRunner m_runner;
    Pointer<crypto::ChannelFactory> m_channel_factory;
    net::ConnectionManager m_manager;
    std::shared_ptr<EventManager> m_event_manager;
    net::AddressResolver m_resolver;
    RequestSender m_sender;
    std::mutex m_request_lock;
    std::atomic<std::uint64_t> m_open_requests{0};
    std::condition_variable m_requests_done;
    std::shared_future<void> m_stop_done;
};

} // namespace ara::rest::impl
