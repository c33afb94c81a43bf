#pragma once

// The forwarding extension objects of the diagnostic plug-ins: each serves
// one DID or RID by calling one method of one application service through
// its generated proxy, and turns the UDS bytes into the method's arguments
// and its result (or application error) into the UDS answer. The layouts
// follow from the method signatures: integers most significant byte first,
// a fixed array byte by byte, a byte vector takes (or gives) every remaining
// byte and is always last.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "oz/dm/foundation/extension/byte_codec.h"
#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"
#include "oz/dm/foundation/extension/extension_service_callback.h"

namespace oz::dm::extensions {

using foundation::extension::Deserialize;
using foundation::extension::Serialize;
using Meta_info = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t general_reject = 0x10;
inline constexpr std::uint8_t incorrect_length = 0x13;

// --- bytes to arguments and results to bytes --------------------------------

template <typename T>
struct Is_byte_array : std::false_type {};
template <std::size_t N>
struct Is_byte_array<std::array<std::uint8_t, N>> : std::true_type {};

template <typename T>
void read_field(Deserialize& in, T& value)
{
    if constexpr (std::is_same_v<T, Bytes>) {
        while (in.remaining() > 0) {
            std::uint8_t byte = 0;
            in.deserialize(byte);
            value.push_back(byte);
        }
    } else if constexpr (Is_byte_array<T>::value) {
        for (auto& byte : value) {
            in.deserialize(byte);
        }
    } else {
        in.deserialize(value);
    }
}

template <typename T>
void write_field(Serialize& out, const T& value)
{
    if constexpr (std::is_same_v<T, Bytes> || Is_byte_array<T>::value) {
        for (const std::uint8_t byte : value) {
            out.write_value(byte);
        }
    } else if constexpr (std::is_enum_v<T>) {
        out.write_value(static_cast<std::underlying_type_t<T>>(value));
    } else {
        out.write_value(value);
    }
}

template <typename Output>
void write_output(Bytes& out, Output& output)
{
    Serialize writer(out);
    std::apply([&](auto&... fields) { (write_field(writer, fields), ...); }, Output::someip_members(output));
}

// The parameters of a method signature R(const Meta_info&, const A&...).
template <typename Signature>
struct Parameters;
template <typename R, typename... A>
struct Parameters<R(const Meta_info&, A...)> {
    using Tuple = std::tuple<std::decay_t<A>...>;
};

// std::out_of_range when the option record is too short for the fixed-size
// parameters; bytes beyond them are ignored unless a byte vector takes them.
template <typename Tuple>
Tuple read_parameters(const Bytes& request, const Meta_info& meta_info)
{
    Deserialize in(request, meta_info);
    Tuple parameters;
    std::apply([&](auto&... fields) { (read_field(in, fields), ...); }, parameters);
    return parameters;
}

// --- one request at a time, and the cancel that belongs to it ---------------

// Every request gets a ticket; a cancel marks the ticket of the request that
// runs at that moment. A cancel that comes between two requests therefore
// cuts none of them short, and one that comes during a request is never
// lost to the next.
class Request_tickets {
public:
    std::uint64_t begin()
    {
        const std::uint64_t ticket = next.fetch_add(1, std::memory_order_relaxed) + 1;
        running.store(ticket, std::memory_order_release);
        return ticket;
    }
    void end() { running.store(0, std::memory_order_release); }
    void cancel()
    {
        const std::uint64_t ticket = running.load(std::memory_order_acquire);
        if (ticket != 0) {
            cancelled.store(ticket, std::memory_order_release);
        }
    }
    bool is_cancelled(std::uint64_t ticket) const { return cancelled.load(std::memory_order_acquire) == ticket; }

private:
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> running{0};
    std::atomic<std::uint64_t> cancelled{0};
};

// Waits in steps of 1 ms on the steady clock (a clock step must neither cut
// the wait short nor stretch it); a result that is there is taken even when
// the request was cancelled. False when the request was cancelled first:
// the diagnostic manager cancels a request whose response-pending limit ran
// out, whose conversation a tester of higher priority takes over, and at
// its retention or shutdown.
template <typename T>
bool wait_for_result(const nx::com::Future<T>& future, const Request_tickets& tickets, std::uint64_t ticket)
{
    for (;;) {
        if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
            return true;
        }
        if (tickets.is_cancelled(ticket)) {
            return false;
        }
        future.wait_for(std::chrono::milliseconds(1));
    }
}

// --- the forwarding base ------------------------------------------------------

// The future of the last Cancel call is kept, with the proxy it went
// through, until the next cancel or the object's end: released at once, it
// would withdraw a call not yet sent, and the service would never hear of
// the cancel.
template <typename Service, typename Proxy, typename Base>
class Forwarding : public Base, public foundation::extension::Extension_service_callback<Proxy> {
public:
    using Callback = foundation::extension::Extension_service_callback<Proxy>;
    using Failure = typename Service::UDSServiceFailed;

    Forwarding() = default;
    ~Forwarding() override
    {
        // The search ends before the members a callback could touch go.
        Callback::stop_find_service();
        std::lock_guard lock(cancel_mutex);
        pending_cancel.reset();
    }

    void start_find_service(const std::string& instance) override { Callback::start_find_service(instance); }
    void stop() override { Callback::stop_find_service(); }

    bool cancel(const Meta_info& meta_info) override
    {
        try {
            const auto proxy = this->current_proxy();
            if (!proxy) {
                // A request may still wait on the proxy it went out on:
                // freed here, or its identifier stays busy until the
                // runtime fails that call.
                tickets.cancel();
                return false;
            }
            std::optional<Pending_cancel> reply;
            try {
                reply.emplace(Pending_cancel{proxy, proxy->Cancel(meta_info)});
            } catch (...) {}
            tickets.cancel();
            std::optional<Pending_cancel> released;
            {
                std::lock_guard lock(cancel_mutex);
                released = std::exchange(pending_cancel, std::move(reply));
            }
            return true;
        } catch (...) {
            tickets.cancel();
            return true;
        }
    }

protected:
    // Calls `call` (proxy, meta-information, parameters...) with the
    // parameters read from `request`, waits for it and appends its output.
    // `code` picks the response code of the called method from an
    // application error.
    template <typename Method, typename Call, typename Code>
    std::uint8_t forward(const Bytes* request, const Meta_info& meta_info, Bytes& out, Call call, Code code)
    {
        const std::uint64_t ticket = tickets.begin();
        struct End {
            Request_tickets& tickets;
            ~End() { tickets.end(); }
        } end{tickets};
        try {
            const auto proxy = this->current_proxy();
            if (!proxy) {
                return general_reject;
            }
            using Tuple = typename Parameters<typename Method::Signature>::Tuple;
            Tuple parameters = request != nullptr ? read_parameters<Tuple>(*request, meta_info) : Tuple{};
            auto future = std::apply(
                [&](const auto&... arguments) { return call(*proxy, Meta_info(meta_info), arguments...); }, parameters);
            if (!wait_for_result(future, tickets, ticket)) {
                return 0;
            }
            Bytes appended;
            if constexpr (std::is_void_v<decltype(future.get())>) {
                future.get();
            } else {
                auto output = future.get();
                write_output(appended, output);
            }
            out.insert(out.end(), appended.begin(), appended.end());
            return 0;
        } catch (const Failure& failure) {
            return static_cast<std::uint8_t>(code(failure));
        } catch (const std::out_of_range&) {
            return request != nullptr ? incorrect_length : general_reject;
        } catch (...) {
            return general_reject;
        }
    }

private:
    // The call keeps the proxy it went through until the call is released
    // (members go in reverse order: the call first).
    struct Pending_cancel {
        std::shared_ptr<Proxy> proxy;
        nx::com::Future<void> reply;
    };

    Request_tickets tickets;
    std::mutex cancel_mutex;
    std::optional<Pending_cancel> pending_cancel;
};

// A DID served by the service's Read. Its write stays the base's refusal.
template <typename Service, typename Proxy>
class Forwarding_did : public Forwarding<Service, Proxy, foundation::extension::Extension_data_identifier> {
public:
    std::uint8_t read(const Meta_info& meta_info, Bytes& data) override
    {
        return this->template forward<typename Service::Read>(
            nullptr, meta_info, data, [](Proxy& proxy, const Meta_info& meta) { return proxy.Read(meta); },
            [](const auto& failure) { return failure.read_response_code; });
    }
};

// A RID served by the service's Start and, where the service has them, its
// Stop and RequestResults; a sub-function without a method keeps the base's
// refusal. RequestResults, and a Stop without parameters, ignore the option
// record.
template <typename Service, typename Proxy>
class Forwarding_routine : public Forwarding<Service, Proxy, foundation::extension::Extension_routine_control> {
public:
    using Base = Forwarding<Service, Proxy, foundation::extension::Extension_routine_control>;
    // Both stops: the service search's and the routine's.
    void stop() override { Base::stop(); }

    std::uint8_t start(Bytes& request, const Meta_info& meta_info, Bytes& response) override
    {
        return this->template forward<typename Service::Start>(
            &request, meta_info, response,
            [](Proxy& proxy, const Meta_info& meta, const auto&... arguments) {
                return proxy.Start(meta, arguments...);
            },
            [](const auto& failure) { return failure.start_response_code; });
    }

    std::uint8_t stop(Bytes& request, const Meta_info& meta_info, Bytes& response) override
    {
        if constexpr (requires { typename Service::Stop; }) {
            return this->template forward<typename Service::Stop>(
                &request, meta_info, response,
                [](Proxy& proxy, const Meta_info& meta, const auto&... arguments) {
                    return proxy.Stop(meta, arguments...);
                },
                [](const auto& failure) { return failure.stop_response_code; });
        } else {
            return foundation::extension::Extension_routine_control::stop(request, meta_info, response);
        }
    }

    std::uint8_t request_results(Bytes& request, const Meta_info& meta_info, Bytes& response) override
    {
        if constexpr (requires { typename Service::RequestResults; }) {
            return this->template forward<typename Service::RequestResults>(
                &request, meta_info, response,
                [](Proxy& proxy, const Meta_info& meta) { return proxy.RequestResults(meta); },
                [](const auto& failure) { return failure.request_results_response_code; });
        } else {
            return foundation::extension::Extension_routine_control::request_results(request, meta_info, response);
        }
    }
};

// --- entry points -------------------------------------------------------------

// `make` for a plug-in's construct entry point: nothing it raises crosses
// the plug-in's C boundary.
template <typename T>
T* make_object() noexcept
{
    try {
        return new T;
    } catch (...) {
        return nullptr;
    }
}

template <typename T>
void destroy_object(T* object) noexcept
{
    try {
        delete object;
    } catch (...) {}
}

} // namespace oz::dm::extensions
