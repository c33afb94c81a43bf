/*
 * Calls on a client are checked here and forwarded to one owned ClientImpl. Send and Subscribe run
 * on a std::async task and return its future; on an I/O thread Send refuses and Subscribe runs in
 * place. Stop sets the stopped flag before it starts the stop, and from then on Send and Subscribe
 * throw. The tasks hold a plain pointer to the implementation, so it has to outlive them, while
 * the handle itself may be moved meanwhile.
 */
#include "ara/rest/client.h"

#include <mutex>
#include <thread>

#include "ara/rest/crypto/channel.h"
#include "ara/rest/exception.h"
#include "core/client_impl.h"

namespace ara::rest {

namespace {

// One Stop of all clients at a time, so that exactly one of several
// concurrent calls on one client starts the stop.
std::mutex& stop_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns a future that is already ready and holds a LogicException, so the caller meets the
// refusal at get().
template <typename T>
std::future<T> refused(const char* text)
{
    std::promise<T> promise;
    promise.set_exception(std::make_exception_ptr(LogicException(text)));
    return promise.get_future();
}

} // namespace

// Names the methods that cannot be sent, so a newly added enumerator counts as sendable until it
// is excluded here: kGet gives true, kAny gives false.
bool IsRequestMethod(RequestMethod method)
{
    return method != RequestMethod::kNone && method != RequestMethod::kWebsocket && method != RequestMethod::kAny;
}

Client::Client(const std::string& instance_id, Allocator* allocator, Pointer<crypto::ChannelFactory> channel_factory,
               bool follow_redirects)
    : m_impl(MakePointer<impl::ClientImpl>(allocator, instance_id, allocator, std::move(channel_factory),
                                           follow_redirects))
{
}

Client::Client(const std::string& instance_id, const std::string& configuration_file, Allocator* allocator,
               Pointer<crypto::ChannelFactory> channel_factory, bool follow_redirects)
    : m_impl(MakePointer<impl::ClientImpl>(allocator, instance_id, configuration_file, allocator,
                                           std::move(channel_factory), follow_redirects))
{
}

Client::Client(Client&& other) noexcept = default;

Client& Client::operator=(Client&& other) noexcept
{
    if (this != &other) {
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

// On other threads the body does nothing and m_impl is destroyed with the members; the null check
// covers a client that was moved from.
Client::~Client()
{
    if (m_impl && m_impl->IsIOThread()) {
        // On the client's own I/O thread the shutdown could neither close
        // connections (their completions run here) nor join this thread:
        // it goes on a thread of its own.
        std::thread([impl = std::move(m_impl)]() mutable { impl.reset(); }).detach();
    }
}

// A bad method or a stopped client throws from the call itself. The request is captured by
// reference and must stay alive until the future is ready; as the future comes from std::async,
// destroying it unread still waits for the task.
std::future<Pointer<Reply>> Client::Send(const Request& request)
{
    if (!IsRequestMethod(request.GetHeader().GetMethod())) {
        throw InvalidArgumentException("Invalid request method");
    }
    if (m_impl->StoppedFlag()) {
        throw LogicException("Cannot send request, client already stopped");
    }
    if (m_impl->IsIOThread()) {
        return refused<Pointer<Reply>>("Cannot wait for a reply on the client's I/O thread");
    }
    impl::ClientImpl* core = m_impl.get();
    // Counted before the task starts and given back once on each path: 0 to 1 here, then back to 0
    // after the reply, after a failed send, or in the outer handler when std::async itself throws.
    core->IncrementOpenRequestCounter();
    try {
        return std::async(std::launch::async, [core, &request]() {
            try {
                auto reply = core->Send(request);
                core->DecrementOpenRequestCounter();
                return reply;
            } catch (...) {
                core->DecrementOpenRequestCounter();
                throw;
            }
        });
    } catch (...) {
        core->DecrementOpenRequestCounter();
        throw;
    }
}

std::future<Event> Client::Subscribe(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                                     const std::function<void(const ogm::Object&)>& on_notification,
                                     const std::function<void(const Event&, SubscriptionState)>& on_state,
                                     Pointer<ogm::Object> additional_fields)
{
    if (m_impl->StoppedFlag()) {
        throw LogicException("Cannot subscribe event, client already stopped");
    }
    if (!on_notification) {
        throw InvalidArgumentException("Notification handler must be given");
    }
    if (duration.count() < 0) {
        throw InvalidArgumentException("Subscription duration should be >= 0 micro seconds");
    }
    impl::ClientImpl* core = m_impl.get();
    // The subscription completes before this call returns, and a failure is put in the future,
    // where the task below would leave it too.
    if (impl::IOServiceRunner::OnAnyIOThread()) {
        std::promise<Event> promise;
        try {
            promise.set_value(core->Subscribe(uri, policy, duration, on_notification, on_state,
                                              std::move(additional_fields)));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        return promise.get_future();
    }
    // The caller's Uri may be gone while the task still runs, so the task owns a copy, as it does
    // of the handlers.
    Uri copy(uri, GetDefaultAllocator());
    return std::async(std::launch::async, [core, copy = std::move(copy), policy, duration, on_notification, on_state,
                                           fields = std::move(additional_fields)]() mutable {
        return core->Subscribe(copy, policy, duration, on_notification, on_state, std::move(fields));
    });
}

std::future<void> Client::Stop(ShutdownPolicy policy)
{
    std::lock_guard<std::mutex> lock(stop_mutex());
    // A repeated stop gets a deferred no-op: get() returns without waiting for the first stop, and
    // wait_for reports deferred, not ready.
    if (m_impl->StoppedFlag()) {
        return std::async(std::launch::deferred, [] {});
    }
    m_impl->StoppedFlag() = true;
    if (m_impl->IsIOThread()) {
        // The stop waits for completions that run on this thread, so it
        // cannot be waited for here: it goes on by itself.
        m_impl->StartStopOnItsOwn(policy);
        return refused<void>(
            "Client::Stop: a stop cannot be waited for on the client's I/O thread; it goes on by itself");
    }
    return m_impl->StartStop(policy);
}

std::error_code Client::GetError() const
{
    return m_impl->GetError();
}

void Client::ObserveError(const std::function<void(std::error_code)>& observer)
{
    m_impl->SetErrorHandler(observer);
}

void Client::SetDefaultRequestField(const std::string& name, const std::string& value)
{
    m_impl->AddDefaultRequestHeader(name, value);
}

void Client::ClearDefaultRequestFields()
{
    m_impl->ClearDefaultRequestFields();
}

void Client::SetUnknownEventNotificationHandler(
    const std::function<void(const std::string&, const ogm::Object&)>& handler)
{
    m_impl->SetUnknownEventNotificationHandler(handler);
}

bool Client::IsUnknownEventNotificationHandlerSet() const
{
    return m_impl->IsUnknownEventNotificationHandlerSet();
}

} // namespace ara::rest
