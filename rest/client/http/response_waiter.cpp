/*
 * Completes each waiting request at most once and keeps the waiters in the order they were pushed.
 * Body bytes collect in a plain string until a stream is asked for, which takes that text over;
 * completion joins the two into one string for the handler. One atomic flag settles races between
 * completion and withdrawal. The queue guards its deque with a mutex that is released before any
 * handler runs.
 */
#include "http/response_waiter.h"

#include "ara/rest/exception.h"

namespace ara::rest::impl {

ResponseWaiter::ResponseWaiter(std::string method, ResponseHandler handler)
    : m_method(std::move(method)), m_handler(std::move(handler))
{
    if (!m_handler) {
        throw InvalidArgumentException("Response handler must be given");
    }
}

std::stringstream& ResponseWaiter::GetBody()
{
    if (!m_body) {
        m_body.emplace(std::ios::in | std::ios::out | std::ios::binary);
        m_body->unsetf(std::ios::skipws);
        if (!m_text.empty()) {
            m_body->write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
            // The text now lives in the stream; left here it would be counted and delivered twice.
            m_text.clear();
        }
    }
    return *m_body;
}

std::size_t ResponseWaiter::ResponseBodySize()
{
    // Each byte is in one place only, so the sum is exact: 5 in the stream and 3 appended later
    // give 8.
    return m_text.size() + (m_body ? m_body->view().size() : 0);
}

void ResponseWaiter::MarkRequestHandled() { complete(nullptr); }

void ResponseWaiter::ThrowException(std::exception_ptr error) { complete(std::move(error)); }

bool ResponseWaiter::Withdraw() { return !m_completed.exchange(true); }

void ResponseWaiter::complete(std::exception_ptr error)
{
    // The exchange returns the old value, so a single caller sees false and goes on. Withdraw
    // claims the same flag.
    if (m_completed.exchange(true)) {
        return;
    }
    // Moved to a local so that its captures are released on return, even if the waiter lives on.
    auto handler = std::move(m_handler);
    if (m_body) {
        // Bytes appended after the stream was made follow its text.
        std::string text = std::move(*m_body).str();
        text += m_text;
        m_text = std::move(text);
    }
    handler(ResponseWithBody(std::move(m_response), std::move(m_text)), std::move(error));
}

WaiterQueue::WaiterQueue() : m_waiters(StdAllocator<WaiterPointer>(GetDefaultAllocator())) {}

std::size_t WaiterQueue::Push(WaiterPointer waiter)
{
    std::lock_guard lock(m_lock);
    m_waiters.push_back(std::move(waiter));
    return m_waiters.size();
}

WaiterPointer WaiterQueue::Front() const
{
    std::lock_guard lock(m_lock);
    if (m_waiters.empty()) {
        throw LogicException("No requests waiting for a response");
    }
    return m_waiters.front();
}

bool WaiterQueue::Remove(const WaiterPointer& waiter)
{
    std::lock_guard lock(m_lock);
    // A completed answer is nearly always the oldest request's.
    if (!m_waiters.empty() && m_waiters.front() == waiter) {
        m_waiters.pop_front();
        return true;
    }
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (*it == waiter) {
            m_waiters.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t WaiterQueue::Size() const
{
    std::lock_guard lock(m_lock);
    return m_waiters.size();
}

std::size_t WaiterQueue::ThrowForAll(const std::exception_ptr& error)
{
    return ThrowForAll([&error] { return error; });
}

std::size_t WaiterQueue::ThrowForAll(const std::function<std::exception_ptr()>& make)
{
    // Uses the same allocator as m_waiters, because swapping deques whose allocators differ can be
    // undefined.
    std::deque<WaiterPointer, StdAllocator<WaiterPointer>> failed{StdAllocator<WaiterPointer>(GetDefaultAllocator())};
    {
        std::lock_guard lock(m_lock);
        failed.swap(m_waiters);
    }
    for (auto& waiter : failed) {
        waiter->ThrowException(make());
    }
    return failed.size();
}

} // namespace ara::rest::impl
