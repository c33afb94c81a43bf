#pragma once

// One request on a client connection that waits for its response, and the
// queue of them in wire order. Responses on one connection come back in the
// order of the requests, so each parsed response belongs to the waiter at
// the head. Every waiter's handler is called at most once: with the
// response and its body, or with the exception that ended it; it is not
// called for a waiter its sender withdrew. Of completions on several
// threads (the I/O thread, a sender, a destructor) the first wins.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/net/http_message.h"

namespace ara::rest::impl {

using ResponsePointer = Pointer<net::HttpResponse>;
// The body is handed on as the text the waiter's stream collected, moved
// out of it: moving a stream would set up its locale again at every step.
using ResponseWithBody = std::pair<ResponsePointer, std::string>;
// Takes the pair by reference to an rvalue: it is moved once, into
// wherever the handler keeps it.
using ResponseHandler = std::function<void(ResponseWithBody&&, std::exception_ptr)>;

class ResponseWaiter {
public:
    // InvalidArgumentException "Response handler must be given" without one.
    ResponseWaiter(std::string method, ResponseHandler handler);
    ResponseWaiter(const ResponseWaiter&) = delete;
    ResponseWaiter& operator=(const ResponseWaiter&) = delete;

    const std::string& GetRequestMethod() const { return m_method; }
    net::HttpResponse* GetResponseObject() const { return m_response.get(); }
    void SetResponseObject(ResponsePointer response) { m_response = std::move(response); }
    // The stream a chunked body is decoded into, made on first use (with
    // what AppendBody collected before it): setting up a stream and its
    // locale costs more than a small answer does.
    std::stringstream& GetBody();
    // Body bytes that arrive as they are (sized or up to the close).
    void AppendBody(const char* bytes, std::size_t count) { m_text.append(bytes, count); }
    std::size_t ResponseBodySize();

    // Hands response and body to the handler.
    void MarkRequestHandled();
    // Hands whatever arrived so far and the exception to the handler.
    void ThrowException(std::exception_ptr error);
    // Ends the waiter without calling its handler; false when a completion
    // came first (its handler has run or runs now).
    bool Withdraw();

private:
    void complete(std::exception_ptr error);

    std::string m_method;
    ResponsePointer m_response;
    std::string m_text;
    std::optional<std::stringstream> m_body;
    ResponseHandler m_handler;
    std::atomic<bool> m_completed{false};
};

using WaiterPointer = std::shared_ptr<ResponseWaiter>;

// The outstanding requests of one connection, oldest first; every
// operation takes the queue lock.
class WaiterQueue {
public:
    WaiterQueue();

    std::size_t Push(WaiterPointer waiter);
    // LogicException "No requests waiting for a response" when empty.
    WaiterPointer Front() const;
    // Takes this waiter out wherever it is; false when it is not queued.
    bool Remove(const WaiterPointer& waiter);
    std::size_t Size() const;
    // Fails every waiter, in order, with a copy of `error`. The handlers run
    // after the waiters have left the queue and outside its lock, so a
    // handler may send again.
    std::size_t ThrowForAll(const std::exception_ptr& error);
    // The same with an exception of its own for each waiter (their
    // requests end on different threads).
    std::size_t ThrowForAll(const std::function<std::exception_ptr()>& make);

private:
    mutable std::mutex m_lock;
    std::deque<WaiterPointer, StdAllocator<WaiterPointer>> m_waiters;
};

} // namespace ara::rest::impl
