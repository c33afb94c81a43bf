#pragma once

// The REST client of ara::rest: sends requests to REST servers through the
// instance configuration named by its id (bindings, proxy, compression,
// caching, keep-alive, time-outs) and hands each reply back through a
// future whose work runs on a thread of its own.
//
// Threads: the client owns one I/O thread that runs every completion. A
// request started on that thread (from inside a handler of this client)
// could only be waited for by blocking that very thread, so it is refused:
// the future's get() throws LogicException. Destroying a client on its own
// I/O thread hands the shutdown to a thread of its own instead of joining.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <system_error>

#include "ara/rest/allocator.h"
#include "ara/rest/event.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/request_method.h"

namespace ara::rest {

namespace crypto {
class ChannelFactory;
}

namespace impl {
class ClientImpl;
}

class Client {
public:
    Client(const std::string& instance_id, Allocator* allocator = GetDefaultAllocator(),
           Pointer<crypto::ChannelFactory> channel_factory = {}, bool follow_redirects = false);
    Client(const std::string& instance_id, const std::string& configuration_file,
           Allocator* allocator = GetDefaultAllocator(), Pointer<crypto::ChannelFactory> channel_factory = {},
           bool follow_redirects = false);
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    virtual ~Client();

    // InvalidArgumentException "Invalid request method" and LogicException
    // "Cannot send request, client already stopped" at once. The request
    // and this client must stay alive until the future is ready.
    std::future<Pointer<Reply>> Send(const Request& request);
    // LogicException "Cannot subscribe event, client already stopped",
    // InvalidArgumentException "Notification handler must be given" and
    // "Subscription duration should be >= 0 micro seconds" at once. On the
    // client's I/O thread the subscription is sent at once and the future
    // is ready (with the event still subscribing).
    std::future<Event> Subscribe(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                                 const std::function<void(const ogm::Object&)>& on_notification,
                                 const std::function<void(const Event&, SubscriptionState)>& on_state = {},
                                 Pointer<ogm::Object> additional_fields = {});
    // Only the first Stop does the work; later ones return a deferred no-op.
    // On the client's I/O thread (in a handler) the stop cannot be waited
    // for: it goes on by itself and the future holds a LogicException that
    // says so.
    std::future<void> Stop(ShutdownPolicy policy);

    std::error_code GetError() const;
    void ObserveError(const std::function<void(std::error_code)>& observer);
    // The fields every request carries unless it sets them itself. They may
    // be changed on any thread while sends run: each Send takes them as
    // they are when it begins, for all its attempts (redirects too), and a
    // change applies from the next Send. A name already set keeps its
    // first value.
    void SetDefaultRequestField(const std::string& name, const std::string& value);
    void ClearDefaultRequestFields();
    // For notifications whose URI matches no subscription.
    void SetUnknownEventNotificationHandler(const std::function<void(const std::string&, const ogm::Object&)>& handler);
    bool IsUnknownEventNotificationHandlerSet() const;

private:
    Pointer<impl::ClientImpl> m_impl;
};

// False for NONE, WEBSOCKET and ANY, true for every other value.
bool IsRequestMethod(RequestMethod method);

} // namespace ara::rest
