/*
 * Turns method calls on the required port into futures and runs find results on a strand. A call
 * checks that the service is offered, sends its argument bytes, and leaves a promise with the
 * reply callback, which maps the reply code to a value or an exception. The counter event is a
 * member built on the same port, so a proxy brings methods and event together. The find is
 * independent of the proxy and yields the handles from which one is built.
 */
#pragma once

// The proxy side of the hand-written test binding: method calls through the
// required port, and continuing finds delivered on a strand.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/strand.h"
#include "test_binding.h"
#include "test_counter_event.h"

namespace oz::com::cpp_binding::proxy::test::binding {

// An application error of the interface, with its code and data.
class Echo_error : public std::runtime_error {
public:
    Echo_error(std::uint8_t code, std::vector<std::uint8_t> data)
        : std::runtime_error("echo error " + std::to_string(code)), m_code(code), m_data(std::move(data))
    {
    }
    std::uint8_t code() const { return m_code; }
    const std::vector<std::uint8_t>& data() const { return m_data; }

private:
    std::uint8_t m_code;
    std::vector<std::uint8_t> m_data;
};

// The port is declared before the counter because the counter is built from it; being destroyed in
// reverse order, the counter is gone before the port.
class Echo_proxy {
public:
    explicit Echo_proxy(const Service_handle& handle) : port(handle, description), counter(port) {}

    nx::com::Future<std::vector<std::uint8_t>> echo(const std::vector<std::uint8_t>& bytes) const
    {
        return call<std::vector<std::uint8_t>>(method_echo, bytes);
    }

    // Answered with `code` and `data` by the skeleton.
    nx::com::Future<void> fail(std::uint8_t code, std::vector<std::uint8_t> data = {}) const
    {
        // The code travels as the first byte: code 5 with data 1, 2 is sent as 5, 1, 2.
        data.insert(data.begin(), code);
        return call<void>(method_fail, data);
    }

    nx::com::Future<void> slow() const { return call<void>(method_slow, {}); }

    Rport port;
    Counter_subscriber counter;

private:
    template <typename R>
    nx::com::Future<R> call(std::uint16_t method_id, const std::vector<std::uint8_t>& arguments) const
    {
        // An instance that is not offered is reported by a throw from the call itself, before a
        // future exists. A service lost later arrives through the future instead, so callers have
        // to handle both.
        if (port.get_client_port()->get_service_state() != nx::com::runtime::Client::Service_state::offered) {
            throw oz::com::Service_not_available_exception("Service not available exception");
        }
        // The promise is shared with the reply callback, which may run after this function has
        // returned.
        auto promise = std::make_shared<nx::com::Promise<R>>();
        auto result = promise->get_future();
        auto handle = port.call_method(method_id, payload_from(buffer_of(arguments)),
                                       [promise](std::uint8_t code, Serialized_payload reply) {
                                           complete(*promise, code, reply);
                                       });
        // The runtime's call handle lives as long as the caller's future.
        auto held = std::make_shared<nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>>(std::move(handle));
        // The closure does nothing when run; its capture is what keeps the call handle alive.
        promise->set_cleanup([held] {});
        return result;
    }

    template <typename R>
    static void complete(nx::com::Promise<R>& promise, std::uint8_t code, const Serialized_payload& reply)
    {
        // The bytes are copied out of the reply, so the value or the error owns its data.
        std::vector<std::uint8_t> bytes(reply.payload.begin, reply.payload.end);
        // Code 0 is success, 1 to 0x7F are errors of the interface that keep code and data, and
        // the rest become binding exceptions. For example 5 gives an Echo_error with code 5, while
        // 0x83 is not passed on and gives a Transport_exception with 0x8A.
        if (code == 0) {
            if constexpr (std::is_void_v<R>) {
                // Any bytes in the reply to a void method are ignored.
                promise.set_value();
            } else {
                promise.set_value(std::move(bytes));
            }
        } else if (code < 0x80) {
            promise.set_exception(std::make_exception_ptr(Echo_error(code, std::move(bytes))));
        } else if (code == 0xFF) {
            promise.set_exception(
                std::make_exception_ptr(oz::com::Service_not_available_exception("Service not available exception")));
        } else if (code == 0x81 || code == 0x82 || code == 0x86) {
            promise.set_exception(std::make_exception_ptr(oz::com::Transport_exception("Transport exception", code)));
        } else {
            promise.set_exception(std::make_exception_ptr(oz::com::Transport_exception("Transport exception", 0x8A)));
        }
    }
};


// A continuing find whose handler runs on a strand of the consumer pool.
class Find {
public:
    using Handler = std::function<void(std::vector<Service_handle>)>;

    Find(Handler handler, const std::string& instance_id)
        : m_strand(std::make_shared<oz::com::Strand>(
              oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(0)))
    {
        // The handler is shared by the find callback and every task it posts, so results that
        // follow each other use one handler object and keep its state.
        auto shared_handler = std::make_shared<Handler>(std::move(handler));
        m_subscription = oz::com::runtime::Component_singleton::get_service_finder()->start_find_service(
            [strand = std::weak_ptr<oz::com::Strand>(m_strand), shared_handler](std::vector<Service_handle> handles) {
                // The callback holds the strand only weakly, so the find does not keep it alive.
                // While a result is being posted, the locked pointer does; once the strand is
                // gone, results are dropped.
                if (auto live = strand.lock()) {
                    live->internal_post([shared_handler, handles = std::move(handles)]() mutable {
                        try {
                            (*shared_handler)(std::move(handles));
                        } catch (...) {
                            // An application's failure is reported, not
                            // allowed to end the process.
                            logger().log("Find_service_handler_exception", level_fatal);
                        }
                    });
                }
                // The find goes on after each result, also when the strand is gone.
                return true;
            },
            service_id, instance_id);
    }

    // After this no handler of the find runs any more.
    ~Find()
    {
        m_strand->wait_until_finished();
        m_subscription.reset();
    }

    Find(const Find&) = delete;
    Find& operator=(const Find&) = delete;

private:
    std::shared_ptr<oz::com::Strand> m_strand;
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle> m_subscription;
};

} // namespace oz::com::cpp_binding::proxy::test::binding
