/*
 * An event handle and its shared implementation point at each other: the constructors and the move
 * assignment enter the handle's address with SetParent, and the destructor clears it. Unsubscribe
 * and Resubscribe run on a std::async task, or in place on an I/O thread, where the future
 * returned is already ready.
 */
#include "ara/rest/event.h"

#include "http/event_impl.h"
#include "http/event_manager.h"
#include "io/io_service_runner.h"

namespace ara::rest {

namespace {

std::future<bool> ready(bool value)
{
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future();
}

} // namespace

Event::Event(std::shared_ptr<impl::EventImpl> impl) : m_impl(std::move(impl))
{
    if (m_impl) {
        m_impl->SetParent(this);
    }
}

Event::Event(Event&& other) noexcept : m_impl(std::move(other.m_impl))
{
    if (m_impl) {
        m_impl->SetParent(this);
    }
}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other) {
        m_impl = std::move(other.m_impl);
        if (m_impl) {
            m_impl->SetParent(this);
        }
    }
    return *this;
}

Event::~Event()
{
    if (!m_impl) {
        return;
    }
    try {
        if (m_impl->GetSubscriptionState() == SubscriptionState::kSubscribed) {
            m_impl->Unsubscribe({});
        }
    } catch (...) {
        // A failed unsubscription has been reported to the client's error
        // handler; a destructor goes on.
    }
    // Done whatever became of the unsubscription, since a running task may keep the implementation
    // alive after this handle has gone.
    m_impl->ResetEventHandlers();
    m_impl->SetParent(nullptr);
}

const Uri& Event::GetUri() const
{
    return m_impl->GetUri();
}

SubscriptionState Event::GetSubscriptionState() const
{
    return m_impl->GetSubscriptionState();
}

std::future<bool> Event::Unsubscribe(Pointer<ogm::Object> additional_fields)
{
    // The task holds its own share, so the event may be moved or destroyed before it finishes.
    std::shared_ptr<impl::EventImpl> impl = m_impl->shared_from_this();
    if (impl::IOServiceRunner::OnAnyIOThread()) {
        return ready(impl->Unsubscribe(std::move(additional_fields)));
    }
    return std::async(std::launch::async, [impl, fields = std::move(additional_fields)]() mutable {
        return impl->Unsubscribe(std::move(fields));
    });
}

std::future<bool> Event::Resubscribe()
{
    std::shared_ptr<impl::EventImpl> impl = m_impl->shared_from_this();
    if (impl::IOServiceRunner::OnAnyIOThread()) {
        return ready(impl->Resubscribe());
    }
    return std::async(std::launch::async, [impl] { return impl->Resubscribe(); });
}

// Equality and order look at the URI alone, so two subscriptions to one URI are equal whatever
// their policy or state.
bool operator==(const Event& a, const Event& b)
{
    return a.GetUri() == b.GetUri();
}

bool operator!=(const Event& a, const Event& b)
{
    return a.GetUri() != b.GetUri();
}

bool operator<(const Event& a, const Event& b)
{
    return a.GetUri() < b.GetUri();
}

} // namespace ara::rest
