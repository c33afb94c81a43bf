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

#include <functional>
#include <future>
#include <string>
#include <system_error>

#include "ara/rest/allocator.h"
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
    // Only the first Stop does the work; later ones return a deferred no-op.
    std::future<void> Stop(ShutdownPolicy policy);

    std::error_code GetError() const;
    void ObserveError(const std::function<void(std::error_code)>& observer);
    void SetDefaultRequestField(const std::string& name, const std::string& value);
    void ClearDefaultRequestFields();

private:
    Pointer<impl::ClientImpl> m_impl;
};

// False for NONE, WEBSOCKET and ANY, true for every other value.
bool IsRequestMethod(RequestMethod method);

} // namespace ara::rest
