// Test-only program: one application process in daemon mode that provides or
// uses a service through the generic runtime, which reaches what the typed
// test binding cannot: calls without reply, withdrawn calls and the reply
// codes themselves. Driven line by line through stdin/stdout. Not installed.
//
//   comrt_daemon_mode_generic_peer provider <daemon socket path>
//   comrt_daemon_mode_generic_peer consumer <daemon socket path> [method count]
//
// A consumer given a method count above 2 stands for a build from a newer
// version of the interface.
//
// Provider commands: "set N" (the event's value, sent to subscribers).
// Consumer commands: "fire N", "echo N", "call M N" (method M with byte N),
// "hold", "release", "await", "find", "subscribe", "unsubscribe". Both print
// what reaches them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nx/com/log/logger.h"
#include "nx/com/runtime/client.h"
#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/client_connector_factory.h"
#include "nx/com/runtime/component.h"
#include "nx/com/runtime/control.h"
#include "nx/com/runtime/server.h"
#include "nx/com/runtime/server_connector.h"
#include "nx/com/runtime/server_connector_factory.h"
#include "nx/com/runtime/service_finder.h"
#include "oz/com/static_thread_pool.h"

namespace {

using namespace nx::com::runtime;

// Bounds each blocking wait on a future or condition variable here, so an answer that never comes
// turns into a printed line or an exit status instead of a hang.
constexpr auto wait_limit = std::chrono::seconds(30);
// The name, the instance "1" and the ids below must match the "partial" provider in peer.cpp,
// which offers the same service with method 0 echoing and method 1 left without a handler.
constexpr const char* service = "generic_peer";
constexpr std::uint16_t method_echo = 0;
constexpr std::uint16_t method_hold = 1;
constexpr std::uint16_t event_value = 0;

std::mutex output_mutex;

// Lines come from the main thread and from the runtime's threads.
void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(output_mutex);
    // std::endl flushes, so a process reading this output through a pipe gets each line at once;
    // the lock keeps lines from different threads whole.
    std::cout << line << std::endl;
}

std::string bytes_of(const Serialized_payload& payload)
{
    std::string text = "[";
    for (const std::uint8_t* p = payload.payload.begin; p != payload.payload.end; ++p) {
        // to_string takes the byte as a number, not a character, and the comma goes before each
        // byte but the first: bytes 1 and 250 give "[1,250]", an empty payload gives "[]".
        text += (p == payload.payload.begin ? "" : ",") + std::to_string(*p);
    }
    return text + "]";
}

Serialized_payload payload_of(std::uint8_t value)
{
    // The inner braces make a vector of one element holding value; with parentheses it would be
    // value zero bytes.
    return Serialized_payload{0, Payload_view(std::make_shared<Payload_buffer>(std::vector<std::uint8_t>{value}))};
}

// The bounds lie one past the highest id, so the default 2 covers methods 0 and 1. The provider
// keeps that default while the consumer passes its own count: with 5 it may name methods 0 to 4,
// of which this provider describes only the first two.
oz::com::connector::Service_interface_description description(std::uint16_t methods = 2)
{
    oz::com::connector::Service_interface_description result;
    result.event_id_bound = 1;
    result.method_id_bound = methods;
    return result;
}

class Stderr_logger final : public nx::com::log::Logger {
public:
    bool enabled(Level level) const override { return level <= Level::warning; }
    void log(Level, std::uint32_t id, const char* text) override
    {
        // Goes to stderr because stdout carries the lines that answer the commands. A null text
        // prints as empty, since %s must not be given null.
        std::fprintf(stderr, "[0x%04x]: %s\n", static_cast<unsigned>(id), text != nullptr ? text : "");
    }
    void terminate() override { std::abort(); }
};

// Stands for a held call at the provider; the runtime lets go of it when the
// caller withdraws the call.
class Held_call final : public Method_call {
public:
    // Runs when the last reference goes. The provider keeps none of its own, so the printed line
    // marks the moment the runtime dropped the call.
    ~Held_call() override { say("held call released"); }
};

class Provider final : public Server {
public:
    std::shared_ptr<Method_call> handle_method_call(std::uint16_t method_id, Serialized_payload payload,
                                                    Reply_function reply) override
    {
        // An empty reply function marks a call without reply. It is tested before the method id,
        // so such a call is never held, not even for method_hold.
        if (!reply) {
            say("no reply wanted " + std::to_string(method_id) + " " + bytes_of(payload));
            return nullptr;
        }
        if (method_id == method_hold) {
            say("holding " + bytes_of(payload));
            std::lock_guard<std::mutex> lock(m_mutex);
            // Storing the reply function without calling it keeps the call open. The line above is
            // printed before m_mutex is taken, so the output lock is not nested inside it here.
            m_held.push_back(std::move(reply));
            return std::make_shared<Held_call>();
        }
        // Any other method id is echoed, not just method_echo. The reply is given before
        // returning, so there is no pending call to represent and the handle is null.
        reply(Method_result{Return_code::ok, reply_code_ok, payload});
        return nullptr;
    }

    void event_subscription_changed(std::uint16_t event_id, Event_state state) override
    {
        say(std::string("subscription ") + (state == Event_state::subscribed ? "subscribed" : "not_subscribed"));
        if (state == Event_state::subscribed) {
            // Confirms the subscription from the queue's thread; a change to any other state is
            // only printed.
            m_queue.post([this, event_id] { connector->update_event_subscription(event_id, Event_state::subscribed); });
        }
    }

    void request_event_update(std::uint16_t event_id) override
    {
        say("update requested");
        m_queue.post([this, event_id] {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Reads m_value when the task runs, not when the request came in, so a set in between
            // is already included. Before any set the answer is 0.
            connector->update_requested_event(event_id, {payload_of(m_value)});
        });
    }

    void set_event_serialization_types(std::uint16_t, const std::vector<std::uint32_t>&) override {}

    void set(std::uint8_t value)
    {
        // Held across both the store and the send, so a queued answer cannot slip in between. If
        // m_value is 3 and 4 is being set, a task that read 3 has handed it over before 4 goes
        // out.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
        connector->update_event(event_value, {payload_of(value)});
    }

    // Must be assigned before start is given this provider, because the queued answers use it
    // without a check.
    std::shared_ptr<Server_connector> connector;

private:
    std::mutex m_mutex;
    std::uint8_t m_value{0};
    // Never answered: a held call ends when its caller withdraws it or when
    // this process dies.
    std::vector<Reply_function> m_held;
    // Runs the answers off the runtime's threads, whose callbacks must not
    // call back into the connector. Goes first, so nothing runs on a
    // half-destroyed provider.
    oz::com::static_thread_pool m_queue{1};
};

class Consumer final : public Client {
public:
    void service_state_changed(Service_state state, nx::com::optional<std::uint32_t>) override
    {
        // m_offered only ever turns true: it records that the service was offered once, and a
        // later withdrawal does not clear it.
        if (state == Service_state::offered) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_offered = true;
            m_changed.notify_all();
        }
    }

    void event_state_changed(std::uint16_t, Event_state state) override
    {
        say(std::string("event state ") + (state == Event_state::subscribed ? "subscribed" : "not_subscribed"));
    }

    void event_updated(std::uint16_t, Serialized_payload payload) override { say("event " + bytes_of(payload)); }

    bool wait_offered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before sleeping, so an offer reported before this call is not
        // missed, and spurious wakeups are ignored. False means the limit passed.
        return m_changed.wait_for(lock, wait_limit, [this] { return m_offered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_offered{false};
};

template <typename T>
std::optional<T> await(nx::com::Future<T>& future)
{
    // Checked first because get would block without limit. An empty result means no answer in
    // time, which callers keep apart from an answer that carries an error code.
    if (future.wait_for(wait_limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// Puts the code before the bytes: code 42 with the single byte 7 gives "reply 42 [7]".
std::string result_text(const Method_result& result)
{
    return "reply " + std::to_string(result.reply_code) + " " + bytes_of(result.payload);
}

int run_provider(Component& component)
{
    Provider provider;
    provider.connector = component.get_server_port()->create_server_connector();
    provider.connector->configure(Server_connector_configuration{service, {0}, description()});
    auto started = provider.connector->start(provider, "1");
    // A timeout counts as failure too, since an empty optional never equals ok. The offer is
    // attempted only once the start has succeeded.
    if (await(started) != Return_code::ok || provider.connector->start_offer() != Return_code::ok) {
        say("offer failed");
        return 1;
    }
    say("offered");
    std::string command;
    // Runs until stdin closes, which is how the process is told to finish. Unknown words are
    // skipped without output.
    while (std::cin >> command) {
        if (command == "set") {
            unsigned value = 0;
            std::cin >> value;
            // Only the low byte is sent: "set 300" sends 44, while the line printed below still
            // says 300.
            provider.set(static_cast<std::uint8_t>(value));
            say("set " + std::to_string(value));
        }
    }
    // The connector was started with a reference to the local provider, so it is stopped before
    // that object goes out of scope.
    auto stopped = provider.connector->stop();
    stopped.wait_for(wait_limit);
    return 0;
}

// The first list of a find that `accept`s, or none within the wait limit.
std::optional<std::vector<Service_handle>> find(Component& component,
                                                const std::function<bool(const std::vector<Service_handle>&)>& accept)
{
    // The handler below captures these locals by reference, so the find must be released before
    // this function returns.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::vector<Service_handle>> found;
    auto handle = component.get_service_finder_port()->start_find_service(
        service, "1", [&](const std::vector<Service_handle>& handles) {
            std::lock_guard<std::mutex> lock(mutex);
            // Only the first accepted list is kept; later calls of the handler leave it alone.
            if (!found && accept(handles)) {
                found = handles;
                changed.notify_all();
            }
        });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, wait_limit, [&] { return found.has_value(); });
    // Copied under the lock, so a handler that runs between the unlock and the release cannot
    // change what is returned.
    auto result = found;
    lock.unlock();
    // Releasing the find waits for a handler still running, which takes the
    // lock.
    handle.reset();
    return result;
}

int run_consumer(Component& component, std::uint16_t methods)
{
    // Empty lists are passed over, so a provider that is still registering is waited for, and
    // front below has an element.
    const auto offered = find(component, [](const auto& handles) { return !handles.empty(); });
    if (!offered) {
        say("not found");
        return 1;
    }
    const auto handle = offered->front();
    // Declared before the connector, so it is destroyed after it on every return path; the
    // connector is started with a reference to it.
    Consumer consumer;
    auto connector = component.get_client_port()->create_client_connector();
    connector->configure(Client_connector_configuration{service, {0}, description(methods)});
    auto started = connector->start(consumer, handle);
    // Two waits in a row, each with its own limit: first for the start to finish, then for the
    // state callback to report the offer.
    if (await(started) != Return_code::ok || !consumer.wait_offered()) {
        say("not offered");
        return 1;
    }
    say("connected");

    // The future of the one call being held. While it is kept the call stays open; emptying it
    // unanswered withdraws the call.
    std::optional<nx::com::Future<Method_result>> held;
    std::string command;
    while (std::cin >> command) {
        if (command == "fire" || command == "echo") {
            unsigned value = 0;
            std::cin >> value;
            const auto payload = payload_of(static_cast<std::uint8_t>(value));
            auto future = command == "fire"
                ? connector->call_method(method_echo, payload, Method_call_mode::t_fire_and_forget)
                : connector->call_method(method_echo, payload, Method_call_mode::t_normal);
            // A call without reply is awaited as well, and whatever result the runtime gives its
            // future is printed.
            const auto result = await(future);
            say(result ? command + " " + result_text(*result) : command + " never ended");
        } else if (command == "call") {
            unsigned method = 0;
            unsigned value = 0;
            std::cin >> method >> value;
            // The method number is not checked against the method count here, so "call 4 9" goes
            // to the runtime as it is and the printed reply code shows the outcome.
            auto future =
                connector->call_method(static_cast<std::uint16_t>(method), payload_of(static_cast<std::uint8_t>(value)),
                                       Method_call_mode::t_normal);
            const auto result = await(future);
            const auto name = "call " + std::to_string(method);
            say(result ? name + " " + result_text(*result) : name + " never ended");
        } else if (command == "hold") {
            // Does not wait for an answer. A second "hold" replaces the earlier future and so
            // drops that call.
            held = connector->call_method(method_hold, payload_of(5), Method_call_mode::t_normal);
            say("hold sent");
        } else if (command == "release") {
            held.reset();
            say("released");
        } else if (command == "await" && held) {
            // Reached only while a call is held; otherwise "await" matches no branch and prints
            // nothing. The future is dropped afterwards, even when the wait timed out.
            const auto result = await(*held);
            held.reset();
            say(result ? "held " + result_text(*result) : "held never ended");
        } else if (command == "find") {
            // The registry's list as it stands now: the first one a find gets.
            const auto now = find(component, [](const auto&) { return true; });
            // An empty list is a valid answer and prints "found 0", unlike a find that got no list
            // at all.
            say(now ? "found " + std::to_string(now->size()) : "find never answered");
        } else if (command == "subscribe") {
            // Prints nothing itself; the outcome shows up through the consumer's callbacks.
            connector->subscribe_event(event_value, true);
        } else if (command == "unsubscribe") {
            connector->unsubscribe_event(event_value);
        }
    }
    // Lets go of a call still held before the connector is stopped.
    held.reset();
    auto stopped = connector->stop();
    stopped.wait_for(wait_limit);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s provider|consumer <daemon socket path> [method count]\n", argv[0]);
        return 2;
    }
    const std::string role = argv[1];
    const unsigned long methods = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 2;
    // Text that is not a number parses as 0 and is refused here. The upper limit protects the
    // later cast to 16 bits, where 65536 would become 0.
    if (methods == 0 || methods > 0xFFFF) {
        std::fprintf(stderr, "%s: method count must be 1 to 65535\n", argv[0]);
        return 2;
    }
    auto component = create_component(std::make_shared<Stderr_logger>());
    try {
        if (component->get_control_port()->configure(Configuration{std::string("uds://") + argv[2]}) !=
            Return_code::ok) {
            say("configure failed");
            return 1;
        }
        auto started = component->get_control_port()->start();
        if (await(started) != Return_code::ok) {
            say("start failed");
            return 1;
        }
        // Any role other than "provider" runs the consumer. The method count is checked for both
        // roles but used only by the consumer.
        const int status = role == "provider" ? run_provider(*component)
                                              : run_consumer(*component, static_cast<std::uint16_t>(methods));
        // By now the role's function has returned and its connector is gone. The outcome of this
        // stop does not alter the exit status.
        auto stopped = component->get_control_port()->stop();
        await(stopped);
        return status;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer: %s\n", failure.what());
        return 1;
    }
}
