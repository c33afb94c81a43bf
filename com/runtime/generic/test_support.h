/*
 * Lets tests observe asynchronous callbacks by turning them into lines of text in a Journal, which
 * a test can wait for and compare. Stub_component starts a runtime on construction and stops it on
 * destruction; Offered_service and Connected_client do the same for a connector on each side of a
 * service, and own the recording object that the connector calls. A test therefore declares the
 * runtime before the connectors that use it. The defaults of the configuration helpers match each
 * other, so a client and a server built with them can talk without further setup.
 */
#pragma once

// Shared pieces of the generic runtime tests: a recording logger, a program's
// server and client that record what reaches them, and a component running
// the process runtime in stub mode.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "nx/com/log/logger.h"
#include "nx/com/runtime/client.h"
#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/server.h"
#include "nx/com/runtime/server_connector.h"
#include "nx/testing/wait.h"
#include "nx/testing/journal.h"

namespace nx::com::runtime::test {

using nx::testing::default_timeout;

using nx::testing::Journal;

class Recording_logger final : public nx::com::log::Logger {
public:
    // Nothing is filtered by level, so a test can look for any message the runtime logs.
    bool enabled(Level) const override { return true; }
    // A null text is recorded as an empty line, since a string must not be built from a null
    // pointer.
    void log(Level, std::uint32_t, const char* text) override { journal.add(text != nullptr ? text : ""); }
    void terminate() override
    {
        // This failure only records the reason; the abort is what keeps the runtime from running
        // on after it asked to end.
        ADD_FAILURE() << "the runtime ended the process";
        std::abort();
    }

    Journal journal;
};

// Moves the bytes into a shared buffer that the view is built on. The default type 0 matches the
// default types of the configurations below.
inline Serialized_payload make_payload(std::vector<std::uint8_t> bytes, std::uint32_t type = 0)
{
    return Serialized_payload{type, Payload_view(std::make_shared<Payload_buffer>(std::move(bytes)))};
}

// Prints the bytes as numbers, not characters: 4 and 2 give "[4,2]", and an empty payload gives
// "[]".
inline std::string bytes_of(const Serialized_payload& payload)
{
    std::string text = "[";
    for (const std::uint8_t* p = payload.payload.begin; p != payload.payload.end; ++p) {
        text += (p == payload.payload.begin ? "" : ",") + std::to_string(*p);
    }
    return text + "]";
}

inline std::string types_of(const std::vector<std::uint32_t>& types)
{
    std::string text = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(types[i]);
    }
    return text + "]";
}

// Any value other than subscribed is shown as not_subscribed.
inline const char* state_name(Event_state state)
{
    return state == Event_state::subscribed ? "subscribed" : "not_subscribed";
}

// Waits for a future and returns its value; fails the test when it does not
// become ready.
template <typename T>
T value_of(nx::com::Future<T>& future)
{
    // Without a value there is nothing to return, and a recorded failure does not leave the
    // function, so the process is ended rather than left to hang in get.
    if (future.wait_for(default_timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the future did not become ready";
        std::abort();
    }
    return future.get();
}

template <typename T>
bool is_ready(const nx::com::Future<T>& future)
{
    // A wait of zero only polls. It does not take the value, so get can still be called
    // afterwards.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Handle of a call the server has not answered yet; records its release.
class Pending_call final : public Method_call {
public:
    explicit Pending_call(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    // The journal is shared, not referenced, because the runtime may keep the handle longer than
    // the server that made it.
    ~Pending_call() override { m_journal->add("call released"); }

private:
    std::shared_ptr<Journal> m_journal;
};

// The program's side of a server connector. Answers every call at once with
// `answer` unless `hold_calls` is set; then it keeps the reply functions.
class Recording_server final : public Server {
public:
    std::shared_ptr<Method_call> handle_method_call(std::uint16_t method_id, Serialized_payload payload,
                                                    Reply_function reply) override
    {
        // Filled under the lock and called after it is released, so that the answer runs without
        // m_mutex and whatever it triggers may use this server again. It stays empty for a held
        // call and for one without a reply function.
        Reply_function to_answer;
        Method_result result;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (hold_calls) {
                // An empty reply function is kept as well, so a test that takes the held ones must
                // expect it for fire-and-forget calls.
                held.push_back(reply);
            } else {
                to_answer = reply;
                result = answer;
                // Echoes the payload of the call; whatever payload set_answer was given is
                // overwritten.
                result.payload = payload;
            }
        }
        // Recorded before the answer is sent, so a test that has the reply can rely on finding the
        // call in the journal.
        journal.add("call " + std::to_string(method_id) + " " + bytes_of(payload) + (reply ? "" : " no-reply"));
        if (to_answer) {
            to_answer(result);
        }
        return std::make_shared<Pending_call>(releases);
    }

    void event_subscription_changed(std::uint16_t event_id, Event_state state) override
    {
        journal.add("subscription " + std::to_string(event_id) + " " + state_name(state));
    }

    void request_event_update(std::uint16_t event_id) override { journal.add("request " + std::to_string(event_id)); }

    void set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types) override
    {
        journal.add("types " + std::to_string(event_id) + " " + types_of(types));
    }

    // Applies to calls that arrive from now on; a call already past the lock has its own copy of
    // the old answer.
    void set_answer(Method_result result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        answer = std::move(result);
    }

    // Switching this off does not answer the calls already held; they wait until a test takes
    // them.
    void set_hold_calls(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hold_calls = hold;
    }

    // Hands over the held reply functions and leaves the list empty, so that no call is answered
    // twice by two takes.
    std::vector<Reply_function> take_held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(held, {});
    }

    Journal journal;
    // Releases of the call handles; may happen after the server is gone.
    std::shared_ptr<Journal> releases = std::make_shared<Journal>();

private:
    // Guards the three members below, which a test sets while calls from the runtime read them.
    std::mutex m_mutex;
    Method_result answer;
    bool hold_calls{false};
    std::vector<Reply_function> held;
};

// The user's side of a client connector.
class Recording_client final : public Client {
public:
    void service_state_changed(Service_state state, nx::com::optional<std::uint32_t> type) override
    {
        // The type is shown as "-" when there is none, so an offered service with type 0 gives
        // "state offered 0".
        journal.add(std::string("state ") + name(state) + " " + (type ? std::to_string(*type) : "-"));
    }

    void event_state_changed(std::uint16_t event_id, Event_state state) override
    {
        journal.add("event_state " + std::to_string(event_id) + " " + state_name(state));
    }

    void event_updated(std::uint16_t event_id, Serialized_payload payload) override
    {
        journal.add("event " + std::to_string(event_id) + " " + bytes_of(payload));
    }

    static const char* name(Service_state state)
    {
        switch (state) {
        case Service_state::disconnected:
            return "disconnected";
        case Service_state::connected:
            return "connected";
        case Service_state::offered:
            return "offered";
        case Service_state::not_offered:
            return "not_offered";
        }
        // Reached only by a value outside the four enumerators.
        return "?";
    }

    Journal journal;
};

// Collects the lists a find delivers. Shared with its handler, which may
// still run while the test releases the find.
class Find_recorder : public std::enable_shared_from_this<Find_recorder> {
public:
    std::function<void(const std::vector<Service_handle>&)> handler()
    {
        // The handler shares ownership of the recorder, which must therefore have been made with
        // make_shared.
        return [self = shared_from_this()](const std::vector<Service_handle>& instances) {
            {
                // The list is stored before its line is added to the journal, so whoever has
                // waited for the line finds at least that list in last().
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_last = instances;
            }
            // The instances follow in the order delivered: two of them give "found 1 2", an empty
            // list gives just "found".
            std::string line = "found";
            for (const auto& instance : instances) {
                line += " " + instance->get_instance_id().to_string();
            }
            self->journal.add(line);
        };
    }

    std::vector<Service_handle> last() const
    {
        // Copies under the lock, as a handler may replace the list at the same time.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

    Journal journal;

private:
    mutable std::mutex m_mutex;
    std::vector<Service_handle> m_last;
};

// Bounds are exclusive: events 0 and 1 and methods 0 to 2 are valid in the tests.
inline constexpr std::uint16_t event_bound = 2;
inline constexpr std::uint16_t method_bound = 3;

inline oz::com::connector::Service_interface_description test_description()
{
    oz::com::connector::Service_interface_description description;
    description.event_id_bound = event_bound;
    description.method_id_bound = method_bound;
    return description;
}

// Server and client share the service name, the type 0 and the interface description by default; a
// test that changes one for a connector has to change it for its peer too.
inline Server_connector_configuration server_configuration(const char* service = "svc",
                                                           std::vector<std::uint32_t> types = {0})
{
    return Server_connector_configuration{service, std::move(types), test_description()};
}

inline Client_connector_configuration client_configuration(const char* service = "svc",
                                                           std::vector<std::uint32_t> types = {0})
{
    return Client_connector_configuration{service, std::move(types), test_description()};
}

// A generic runtime component whose process runtime runs in stub mode; it is
// stopped again at the end of the test.
class Stub_component {
public:
    Stub_component()
    {
        // Only EXPECT is usable here, because the ASSERT macros return from the function and do
        // not compile in a constructor.
        EXPECT_EQ(component_impl().configure(Configuration{}), Return_code::ok);
        auto started = component_impl().start();
        EXPECT_EQ(value_of(started), Return_code::ok);
    }

    ~Stub_component()
    {
        // Waits for the stop to finish. Connectors declared after this object in a test are gone
        // by then, as destruction runs in reverse order.
        auto stopped = component_impl().stop();
        EXPECT_EQ(value_of(stopped), Return_code::ok);
    }

    Stub_component(const Stub_component&) = delete;
    Stub_component& operator=(const Stub_component&) = delete;

    // The cast is unchecked and relies on create_component making a Component_impl.
    Component_impl& component_impl() { return static_cast<Component_impl&>(*component); }

    // The first list of the find that holds `instance`.
    Service_handle find(const char* service, const char* instance)
    {
        auto recorder = std::make_shared<Find_recorder>();
        auto handle = component_impl().start_find_service(service, instance, recorder->handler());
        EXPECT_NE(handle, nullptr);
        // Needed before last(): the find delivers its lists through the handler, so the recorder
        // may still be empty when start_find_service returns.
        EXPECT_TRUE(recorder->journal.wait_for(std::string("found ") + instance));
        auto found = recorder->last();
        // Ends the find. The result is already a copy, and a handler still running keeps the
        // recorder alive by itself.
        handle.reset();
        return found.empty() ? nullptr : found.front();
    }

    // Must stay above `component`, whose initializer uses it: members are initialized in the order
    // of their declaration.
    std::shared_ptr<Recording_logger> log = std::make_shared<Recording_logger>();
    std::shared_ptr<Component> component = create_component(log);
};

// A started and offered server connector, stopped at the end of the test.
class Offered_service {
public:
    explicit Offered_service(Component_impl& component, const char* instance = "1",
                             Server_connector_configuration configuration = server_configuration())
        : connector(component.create_server_connector())
    {
        EXPECT_EQ(connector->configure(configuration), Return_code::ok);
        auto started = connector->start(server, instance);
        // A refused start fails the test here, so a test that expects start_failed has to drive a
        // connector by itself.
        EXPECT_EQ(value_of(started), Return_code::ok);
        EXPECT_EQ(connector->start_offer(), Return_code::ok);
    }

    ~Offered_service()
    {
        // Waiting keeps `server` alive until the stop has completed, since the connector holds
        // only a plain pointer to it.
        auto stopped = connector->stop();
        value_of(stopped);
    }

    Offered_service(const Offered_service&) = delete;
    Offered_service& operator=(const Offered_service&) = delete;

    // Declared before the connector and so destroyed after it, which keeps the pointer given to
    // start valid for the connector's whole life.
    Recording_server server;
    std::shared_ptr<Server_connector> connector;
};

// A client connector started on a found instance, stopped at the end.
class Connected_client {
public:
    Connected_client(Component_impl& component, const Service_handle& handle,
                     Client_connector_configuration configuration = client_configuration())
        : connector(component.create_client_connector())
    {
        EXPECT_EQ(connector->configure(configuration), Return_code::ok);
        // The handle comes from a find, as with Stub_component::find, so the service has to be
        // offered before a client is built on it.
        auto started = connector->start(client, handle);
        EXPECT_EQ(value_of(started), Return_code::ok);
    }

    ~Connected_client()
    {
        // Members are destroyed only after this wait, so `client` is still there for callbacks
        // that arrive while the connector stops.
        auto stopped = connector->stop();
        value_of(stopped);
    }

    Connected_client(const Connected_client&) = delete;
    Connected_client& operator=(const Connected_client&) = delete;

    Recording_client client;
    std::shared_ptr<Client_connector> connector;
};

} // namespace nx::com::runtime::test
