/*
 * Runs a real connector component against a fake daemon, with one worker thread between them.
 * Connector_fixture wires them up; its providers and consumers write each call they receive as a
 * line in a shared Journal, which the tests compare with what they expect. The fake daemon sends
 * its answers, refusals and reports as tasks on that same worker, so they arrive after the call
 * that caused them. Tests run on their own thread and use Worker::run or drain to wait until the
 * posted work is done.
 */
#pragma once

// Helpers shared by the connector tests: a worker thread behind a
// Task_executor, a stand-in for the daemon's registry client, and recording
// providers, consumers and loggers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/component.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_find_notifier.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/registry/registry.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/static_thread_pool.h"
#include "oz/com/task_executor.h"
#include "nx/testing/wait.h"
#include "nx/testing/journal.h"

namespace oz::com::connector::test {

using nx::com::runtime::Event_state;
using nx::com::runtime::Instance_id;
using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_handle;
using nx::com::runtime::Service_id;
using Service_state = nx::com::runtime::Client::Service_state;

using nx::testing::default_timeout;

// The runtime's single worker thread, on a one-thread pool.
class Worker final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { m_pool.post(std::move(task)); }

    bool on_worker() const { return m_pool.running_in_this_thread(); }
    bool running_in_this_thread() const noexcept override { return on_worker(); }

    // Runs f on the worker and returns its result; everything posted before
    // has run by then.
    template <typename F>
    auto run(F&& f) -> decltype(f())
    {
        using R = decltype(f());
        // The packaged_task also catches what f throws, so that it reaches the caller through the
        // future.
        std::packaged_task<R()> task(std::forward<F>(f));
        auto future = task.get_future();
        auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
        post([shared] { (*shared)(); });
        // Must not be called on the worker itself: the task would queue behind its own caller, and
        // the wait would run out.
        if (future.wait_for(default_timeout) != std::future_status::ready) {
            ADD_FAILURE() << "worker did not run the task";
            // Returning is no choice here: f may refer to locals of the caller, and the task could
            // still run after they are gone.
            std::abort();
        }
        // Rethrows on the calling thread an exception that f threw.
        return future.get();
    }

    // Lets the tasks posted so far, and those they post in turn, run.
    void drain(int rounds = 4)
    {
        // Each round waits behind what is queued at that moment. If A posts B and B posts C, round
        // one sees A done, round two B and round three C; the default of four covers a chain of
        // four tasks, and a longer one needs more rounds.
        for (int i = 0; i < rounds; ++i) {
            run([] {});
        }
    }

    // Finishes all work and joins; after this the pool may be released on
    // any thread.
    void shutdown() { m_pool.wait(); }

private:
    // A single thread runs the tasks one after another; run and drain rely on that order.
    oz::com::static_thread_pool m_pool{1};
};

using nx::testing::Journal;

class Recording_logger final :
    public oz::com::service::logging::Logger,
    public std::enable_shared_from_this<Recording_logger> {
public:
    struct Entry {
        std::uint16_t code;
        std::string text;
        std::string detail;
    };

    // Ends up in the overload below with an empty detail, so both forms are recorded in the same
    // way.
    void log(const oz::com::service::logging::Incident& incident) override { log(incident, {}); }
    void log(const oz::com::service::logging::Incident& incident, const std::string& detail) override
    {
        // The test's thread reads the entries while the worker may be logging, hence the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(Entry{incident.code, incident.text, detail});
    }
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return true; }
    // Hands out this same logger for any context, so entries logged through clones land in the one
    // list. The logger must be owned by a shared_ptr.
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context&) override { return shared_from_this(); }
    void terminate() override { std::abort(); }

    std::vector<Entry> entries() const
    {
        // Returns a copy made under the lock, which later log calls do not change.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Stand-in for the registry client: records what the connector asks and
// answers registrations on the worker thread as the test chooses.
class Fake_daemon_registry final : public oz::com::registry::Registry {
public:
    // With accept the callback gets a Registration, with refuse a null pointer; with hold it waits
    // in m_held until answer_held is called.
    enum class Answer { accept, refuse, hold };

    // Counts its own destruction, which lets a test see when the connector lets go of a
    // registration.
    class Registration final : public oz::com::registry::Registration_base {
    public:
        explicit Registration(std::shared_ptr<std::atomic<int>> released) : m_released(std::move(released)) {}
        ~Registration() override { ++*m_released; }

    private:
        // Shared with the fake registry, so a registration may outlive the fake and still count.
        std::shared_ptr<std::atomic<int>> m_released;
    };

    // The worker is kept by reference and must outlive this object.
    explicit Fake_daemon_registry(oz::com::Task_executor& worker) : m_worker(worker) {}

    void register_service(const Service_id& service_id, const Instance_id& instance_id,
                          Registration_callback callback) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Written as "svc/1" for service svc and instance 1; proxy requests use the same form.
        m_registrations.push_back(service_id.to_string() + "/" + instance_id.to_string());
        if (m_answer == Answer::hold) {
            m_held.push_back(std::move(callback));
            return;
        }
        answer_later(std::move(callback), m_answer == Answer::accept);
    }

    void request_service_proxy(const Service_id& service_id, const Instance_id& instance_id) override
    {
        // Both functions are copied under the lock and used after it is released, so a hook may
        // call back into this object; the mutex is not recursive and would otherwise block it.
        std::function<void()> hook;
        Find_refusal_callback refusal;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_proxy_requests.push_back(service_id.to_string() + "/" + instance_id.to_string());
            hook = m_on_proxy_request;
            // While no refusal callback is subscribed the copy stays empty, and the request is
            // recorded without an answer.
            if (m_refuse_finds) {
                refusal = m_refusal_callback;
            }
        }
        if (hook) {
            hook();
        }
        if (refusal) {
            m_worker.post([refusal, service_id, instance_id] { refusal(service_id, instance_id); });
        }
    }

    // Like the registry client, keeps only the first function.
    void subscribe_find_notification(Find_notification_callback callback) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts the calls whose function is dropped as well: after two subscriptions the count is
        // 2 and the first function is still the one in use.
        ++m_find_subscription_calls;
        if (!m_find_callback) {
            m_find_callback = std::move(callback);
        }
    }

    // Like the registry client, keeps only the first function.
    void subscribe_find_refusals(Find_refusal_callback callback) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_refusal_callback) {
            m_refusal_callback = std::move(callback);
        }
    }
    // From now on every find is refused, as by a daemon whose share the
    // process holds: the refusal comes later, on the worker thread.
    void refuse_finds(bool refuse)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuse_finds = refuse;
    }

    void set_answer(Answer answer)
    {
        // Applies to registrations made from now on; those already held wait for answer_held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }

    // Answers the held registrations, in order, on the worker thread.
    void answer_held(bool accept)
    {
        std::vector<Registration_callback> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Emptying m_held in the same step keeps a second call from answering a callback
            // twice.
            held.swap(m_held);
        }
        for (auto& callback : held) {
            answer_later(std::move(callback), accept);
        }
    }

    // Reports a find of another process to every subscribed function, on the
    // worker thread.
    void report_find(const Service_id& service_id, const Instance_id& instance_id)
    {
        // Without a subscribed function the report is dropped, not kept for a later subscriber.
        Find_notification_callback callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_find_callback;
        }
        if (callback) {
            m_worker.post([callback, service_id, instance_id] { callback(service_id, instance_id); });
        }
    }

    // Runs inside request_service_proxy, on the thread that asks.
    void on_proxy_request(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_on_proxy_request = std::move(hook);
    }

    std::vector<std::string> proxy_requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_proxy_requests;
    }
    std::vector<std::string> registrations() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_registrations;
    }
    std::size_t find_subscription_calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_find_subscription_calls;
    }
    // Needs no lock, since the counter is atomic.
    int released_registrations() const { return *m_released; }

private:
    void answer_later(Registration_callback callback, bool accept)
    {
        // The task captures the shared counter instead of this object, so it does not depend on
        // the fake still being there when it runs.
        m_worker.post([callback = std::move(callback), accept, released = m_released] {
            std::unique_ptr<oz::com::registry::Registration_base> registration;
            if (accept) {
                registration = std::make_unique<Registration>(released);
            }
            // A null registration tells the connector that it was refused.
            callback(std::move(registration));
        });
    }

    oz::com::Task_executor& m_worker;
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    Answer m_answer{Answer::accept};
    std::vector<Registration_callback> m_held;
    std::vector<std::string> m_registrations;
    std::vector<std::string> m_proxy_requests;
    Find_notification_callback m_find_callback;
    Find_refusal_callback m_refusal_callback;
    bool m_refuse_finds{false};
    std::size_t m_find_subscription_calls{0};
    std::function<void()> m_on_proxy_request;
    std::shared_ptr<std::atomic<int>> m_released{std::make_shared<std::atomic<int>>(0)};
};

inline Serialized_payload make_payload(std::uint32_t type, std::vector<std::uint8_t> bytes)
{
    Serialized_payload payload;
    payload.serialization_type = type;
    // The view is built on a shared buffer that takes over the bytes, so the caller need not keep
    // them.
    payload.payload =
        nx::com::runtime::Payload_view(std::make_shared<nx::com::runtime::Payload_buffer>(std::move(bytes)));
    return payload;
}

inline std::string bytes_of(const Serialized_payload& payload)
{
    std::string text;
    for (const auto* byte = payload.payload.begin; byte != payload.payload.end; ++byte) {
        // Appends the bytes as decimal numbers without separators: {1, 2, 3} gives "123" and {10,
        // 2} gives "102".
        text += std::to_string(*byte);
    }
    return text;
}

// A provider's call in flight; records on which thread it was released.
class Fake_call final : public nx::com::runtime::Method_call {
public:
    // The function must not be empty, because the destructor calls it unchecked. It runs on
    // whichever thread drops the call, which is how a test learns that thread.
    explicit Fake_call(std::function<void()> on_release) : m_on_release(std::move(on_release)) {}
    ~Fake_call() override { m_on_release(); }

private:
    std::function<void()> m_on_release;
};

// A provider as a skeleton's service port or a server connector looks to the
// connector. Records every call into it in the journal.
class Recording_service final : public oz::com::connector::Service {
public:
    // The journal is kept by reference and must outlive the service.
    explicit Recording_service(Journal& journal) : m_journal(journal) {}

    Method_call_handler get_method_call_handler() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the handler itself runs without the lock held.
        return m_handler;
    }

    // Only when offered with take_calls_on_any_thread: the handler of the
    // moment, called on the consumer's thread.
    Method_call_handler get_any_thread_method_call_handler() override
    {
        // An empty handler says that this provider does not take calls on other threads.
        if (!m_any_thread) {
            return {};
        }
        // Looks the handler up again for each call, so one set later through
        // set_method_call_handler takes effect at the next call. It captures this object, which
        // must outlive it, and a handler must be set before the first call.
        return [this](std::uint16_t id, Serialized_payload payload, Reply_handler&& reply) {
            return get_method_call_handler()(id, std::move(payload), std::move(reply));
        };
    }
    void take_calls_on_any_thread() { m_any_thread = true; }

    Event_state event_subscription_changed(std::uint16_t event_id, Event_state state) override
    {
        // States are written as the numbers of their enumerators, so expected lines must use those
        // too.
        m_journal.add("service subscription " + std::to_string(event_id) + " " +
                      std::to_string(static_cast<int>(state)));
        // Confirming at once returns the requested state; otherwise the answer is not_subscribed,
        // and the confirmation has to follow separately.
        return m_confirm_at_once ? state : Event_state::not_subscribed;
    }

    std::vector<Serialized_payload> request_event_update(std::uint16_t event_id) override
    {
        m_journal.add("service update request " + std::to_string(event_id));
        // The lock covers the copy of the value, which a test may replace from its own thread in
        // the meantime.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current_value;
    }

    void set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types) override
    {
        // For event 3 with types 0 and 7 the line reads "service types 3 [ 0 7 ]"; with no types
        // it reads "service types 3 [ ]".
        std::string line = "service types " + std::to_string(event_id) + " [";
        for (const auto type : types) {
            line += " " + std::to_string(type);
        }
        m_journal.add(line + " ]");
    }

    // A skeleton confirms subscriptions at once; a server connector later.
    void confirm_subscriptions_at_once(bool at_once) { m_confirm_at_once = at_once; }

    void set_current_value(std::vector<Serialized_payload> value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current_value = std::move(value);
    }

    void set_method_call_handler(Method_call_handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

private:
    Journal& m_journal;
    // Atomic because the test's thread may switch it while the connector calls in on another; the
    // same goes for the flag below.
    std::atomic<bool> m_confirm_at_once{true};
    std::atomic<bool> m_any_thread{false};
    std::mutex m_mutex;
    std::vector<Serialized_payload> m_current_value;
    Method_call_handler m_handler;
};

// A consumer as a proxy's client port looks to the connector.
class Recording_client final : public oz::com::connector::Client {
public:
    Recording_client(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}

    void service_state_changed(Service_state state, std::uint32_t serialization_type) override
    {
        // Journaled before the hook runs, so lines the hook causes come after this one.
        m_journal.add(m_name + " state " + std::to_string(static_cast<int>(state)) + " " +
                      std::to_string(serialization_type));
        if (m_on_state) {
            m_on_state(state);
        }
    }

    void event_state_changed(std::uint16_t event_id, Event_state state) override
    {
        m_journal.add(m_name + " event state " + std::to_string(event_id) + " " +
                      std::to_string(static_cast<int>(state)));
    }

    void event_updated(std::uint16_t event_id, Serialized_payload payload, bool requested) override
    {
        // A requested sample of event 3 with bytes 1 and 2 for a client named "a" reads "a sample
        // 3 12 requested"; an unrequested one ends after the bytes.
        m_journal.add(m_name + " sample " + std::to_string(event_id) + " " + bytes_of(payload) +
                      (requested ? " requested" : ""));
        if (m_on_sample) {
            m_on_sample();
        }
    }

    // Run on the worker thread after every report.
    std::function<void()> m_on_sample;
    // Neither hook is guarded by a lock, so set them before reports can arrive, or on the worker
    // thread.
    std::function<void(Service_state)> m_on_state;

private:
    Journal& m_journal;
    std::string m_name;
};

// Stops a dispatcher and waits for the stop to complete.
template <typename Dispatcher>
void stop_and_wait(const std::shared_ptr<Dispatcher>& dispatcher)
{
    auto future = dispatcher->stop();
    // On a timeout the assertion records a failure and leaves this function only; the caller goes
    // on. ASSERT_EQ also requires the function to return void.
    ASSERT_EQ(future.wait_for(default_timeout), std::future_status::ready);
    future.get();
}

template <typename Dispatcher>
void start_and_wait(const std::shared_ptr<Dispatcher>& dispatcher)
{
    auto future = dispatcher->start();
    ASSERT_EQ(future.wait_for(default_timeout), std::future_status::ready);
    // Rethrows the exception of a failed start, so a test does not go on with a dispatcher that
    // never started.
    future.get();
}

// A connector component on its own worker thread. The worker is declared
// first, so it outlives everything the tests build on it, and is shut down
// from the test's thread.
class Connector_fixture : public ::testing::Test {
protected:
    Connector_fixture()
        : worker(std::make_shared<Worker>()), daemon(std::make_shared<Fake_daemon_registry>(*worker)),
          logger(std::make_shared<Recording_logger>()), component(create_component(logger, daemon, nullptr, worker)),
          finder(component->get_service_finder()), client_factory(component->get_client_dispatcher_factory()),
          service_factory(component->get_service_dispatcher_factory())
    {}

    ~Connector_fixture() override
    {
        // The order matters: the dispatchers are stopped while the worker can still run their
        // tasks, then the objects go, and the factories and finder are released before the
        // component that gave them out. Shutting the worker down last lets tasks posted by these
        // releases still run.
        stop_all();
        consumers.clear();
        providers.clear();
        service_factory.reset();
        client_factory.reset();
        finder.reset();
        component.reset();
        worker->shutdown();
    }

    // The dispatcher is declared after the service it was created with, so it is destroyed first
    // and does not outlive it. Consumer below keeps the same order.
    struct Provider {
        explicit Provider(Journal& journal) : service(journal) {}
        Recording_service service;
        std::shared_ptr<Client_dispatcher> dispatcher;
    };

    struct Consumer {
        Consumer(Journal& journal, std::string name) : client(journal, std::move(name)) {}
        Recording_client client;
        std::shared_ptr<Service_dispatcher> dispatcher;
    };

    // A started and offered provider of svc/<instance>.
    Provider& add_provider(const std::string& instance = "1", std::vector<std::uint32_t> types = {0},
                           std::uint32_t description = 0x00020002)
    {
        // Held through unique_ptr, so the reference returned stays valid when the vector grows
        // with later providers.
        providers.push_back(std::make_unique<Provider>(journal));
        auto& provider = *providers.back();
        provider.dispatcher =
            client_factory->create_client_dispatcher(provider.service, "svc", instance, std::move(types), description);
        start_and_wait(provider.dispatcher);
        provider.dispatcher->start_offer();
        // Lets the work that the offer posted run, so that a find made right after this call sees
        // the instance.
        worker->drain();
        return provider;
    }

    // Selects the factory call in add_consumer; the last kind leaves its `description` argument
    // unused.
    enum class Kind { local, gateway, gateway_without_description };

    // A started consumer of the instance behind `handle`.
    Consumer& add_consumer(const std::string& name, const Service_handle& handle,
                           std::vector<std::uint32_t> types = {0}, Kind kind = Kind::local,
                           std::uint32_t description = 0x00020002, bool start = true)
    {
        consumers.push_back(std::make_unique<Consumer>(journal, name));
        auto& consumer = *consumers.back();
        switch (kind) {
        case Kind::local:
            consumer.dispatcher =
                service_factory->create_service_dispatcher(consumer.client, handle, std::move(types), description);
            break;
        case Kind::gateway:
            consumer.dispatcher = service_factory->create_gateway_service_dispatcher(consumer.client, handle,
                                                                                     std::move(types), description);
            break;
        case Kind::gateway_without_description:
            consumer.dispatcher =
                service_factory->create_gateway_service_dispatcher(consumer.client, handle, std::move(types));
            break;
        }
        // With start set to false the test gets a dispatcher it can start itself; stop_all still
        // stops it at the end.
        if (start) {
            start_and_wait(consumer.dispatcher);
        }
        return consumer;
    }

    // Stops and releases every dispatcher the test left, consumers first.
    void stop_all()
    {
        for (auto& consumer : consumers) {
            // A test may have released the dispatcher itself; after this loop the pointers are
            // null, so a second stop_all passes over them.
            if (consumer->dispatcher) {
                stop_and_wait(consumer->dispatcher);
                consumer->dispatcher.reset();
            }
        }
        for (auto& provider : providers) {
            if (provider->dispatcher) {
                stop_and_wait(provider->dispatcher);
                provider->dispatcher.reset();
            }
        }
        // Runs the tasks that stopping and releasing left behind, so their journal lines are
        // written before this returns.
        worker->drain();
    }

    // The journal's lines that start with `prefix`.
    std::vector<std::string> lines_of(const std::string& prefix) const
    {
        std::vector<std::string> result;
        for (const auto& line : journal.lines()) {
            // Searching backwards from position 0 can match only at the start of the line: "a
            // state" finds "a state 1 0" but not "ba state 1 0".
            if (line.rfind(prefix, 0) == 0) {
                result.push_back(line);
            }
        }
        return result;
    }

    // The matching instances offered right now, as the worker thread sees
    // them once everything posted before has run.
    std::vector<Service_handle> current_instances(const Service_id& service_id, const Instance_id& instance_id)
    {
        // Shared with the handler, which may still run after this function has given up waiting.
        auto promise = std::make_shared<std::promise<std::vector<Service_handle>>>();
        auto future = promise->get_future();
        // The returned handle must be kept until the answer is there, since releasing it ends the
        // find.
        auto find = finder->start_find_service(
            [promise](std::vector<Service_handle> found) {
                promise->set_value(std::move(found));
                // Ends the find after its first list. The promise takes one value, and setting a
                // second would throw.
                return false;
            },
            service_id, instance_id);
        if (future.wait_for(default_timeout) != std::future_status::ready) {
            ADD_FAILURE() << "find did not answer";
            return {};
        }
        return future.get();
    }

    // A handle of an offered instance; registers nothing.
    Service_handle find_one(const Service_id& service_id, const Instance_id& instance_id)
    {
        auto found = current_instances(service_id, instance_id);
        // Marks the test as failed but goes on, so the caller gets a null handle when nothing is
        // offered.
        EXPECT_FALSE(found.empty()) << service_id.to_string() << "/" << instance_id.to_string() << " not offered";
        return found.empty() ? nullptr : found.front();
    }

    // Declared first and so destroyed last; the daemon below keeps a plain reference to it. The
    // constructor relies on this order too, as each member is built from those above it.
    std::shared_ptr<Worker> worker;
    Journal journal;
    std::shared_ptr<Fake_daemon_registry> daemon;
    std::shared_ptr<Recording_logger> logger;
    std::shared_ptr<Component> component;
    std::shared_ptr<Service_finder> finder;
    std::shared_ptr<Client_dispatcher_factory> client_factory;
    std::shared_ptr<Service_dispatcher_factory> service_factory;
    // Declared last: released first, after stop_all has stopped them.
    std::vector<std::unique_ptr<Provider>> providers;
    std::vector<std::unique_ptr<Consumer>> consumers;
};

} // namespace oz::com::connector::test
