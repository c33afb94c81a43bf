// Stateful exercise of the whole connector: providers and consumers come and
// go, offer, withdraw, subscribe, call and stop in the order the bytes say,
// while access decisions arrive at once, later from another thread, or never.

#include "connector_fuzz.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/component.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/identity.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/stub_component.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/static_thread_pool.h"
#include "oz/com/task_executor.h"

namespace oz::com::connector::fuzz {
namespace {

using nx::com::runtime::Event_state;
using nx::com::runtime::Serialized_payload;
using nx::com::runtime::Service_handle;
using oz::com::service::iam::Decision_callback;
using oz::com::service::iam::Operation;
using oz::com::service::iam::Policy_decision;
using Call_future = nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>;

// Anything that takes longer is a hang of the code under test.
constexpr auto bounded_wait = std::chrono::seconds(20);
// A step takes five bytes, so with the leading one at most 1 + 256 * 5 = 1281 bytes of an input
// have an effect.
constexpr std::size_t max_operations = 256;
constexpr std::size_t provider_slots = 3;
constexpr std::size_t consumer_slots = 4;
constexpr std::size_t max_calls = 16;

// Aborts instead of returning or throwing: unwinding would run the Session destructor, which waits
// for the same stuck dispatchers again. The crash also makes the input stand out to the fuzzer.
[[noreturn]] void hang(const char* what)
{
    std::fprintf(stderr, "connector fuzz: %s did not complete\n", what);
    std::abort();
}

class Byte_reader {
public:
    Byte_reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_position >= m_size; }
    // Zero once the bytes are used up.
    std::uint8_t next() { return empty() ? 0 : m_data[m_position++]; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position{0};
};

// Runs the connector's tasks on one thread, separate from the fuzzing thread. drain() must not be
// called from a task, since it would wait for a marker queued behind itself until the time limit
// aborts the run.
class Worker final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { m_pool.post(std::move(task)); }

    // Lets everything posted so far, and what it posts in turn, run.
    void drain(int rounds = 3)
    {
        // Each round waits for a marker task. The first covers what is already queued, the next
        // what those tasks posted, so three rounds cover a task A, the B that A posts and the C
        // that B posts.
        for (int i = 0; i < rounds; ++i) {
            // The task shares the promise, because the wait can end while set_value() is still
            // running on the worker; the promise has to live until that returns.
            auto done = std::make_shared<std::promise<void>>();
            auto future = done->get_future();
            post([done] { done->set_value(); });
            if (future.wait_for(bounded_wait) != std::future_status::ready) {
                hang("the worker thread");
            }
        }
    }

    void shutdown() { m_pool.wait(); }

private:
    oz::com::static_thread_pool m_pool{1};
};

// Discards every message. clone() hands out the logger itself, so the object has to be owned by a
// shared pointer, or shared_from_this() throws. terminate() aborts, which makes a fatal condition
// in the connector end the run.
class Silent_logger final :
    public oz::com::service::logging::Logger,
    public std::enable_shared_from_this<Silent_logger> {
public:
    void log(const oz::com::service::logging::Incident&) override {}
    void log(const oz::com::service::logging::Incident&, const std::string&) override {}
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return false; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context&) override { return shared_from_this(); }
    void terminate() override { std::abort(); }
};

// Answers as the bytes choose: at once, later from a thread of its own, or
// never (the question is dropped at the end unanswered).
class Scripted_access_control final : public oz::com::service::iam::Component {
public:
    void configure(oz::com::service::iam::Service_table) override {}

    // The mode is copied under the lock and the lock is released before callback runs, since a
    // callback that asks the next question comes back in here and would block on the same mutex.
    void check_policy(const oz::com::Identity& identity, const std::string&, Operation operation, std::uint16_t,
                      Decision_callback callback) override
    {
        std::uint8_t mode;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            mode = m_modes[static_cast<std::size_t>(operation) % 4];
        }
        // A caller without an identity is denied whatever the mode, and its question is never
        // held.
        if (identity.kind == oz::com::Identity::Kind::none) {
            callback(Policy_decision::denied);
            return;
        }
        switch (mode % 4) {
        case 0:
            callback(Policy_decision::allowed);
            return;
        case 1:
            callback(Policy_decision::denied);
            return;
        case 2:
            callback(static_cast<Policy_decision>(2));
            return;
        default: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held.push_back(std::move(callback));
            return;
        }
        }
    }

    void set_mode(std::uint8_t operation, std::uint8_t mode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes[operation % 4] = mode;
    }

    // Answers one held question from another thread, as the plug-in does.
    void answer(std::uint8_t choice, std::uint8_t decision)
    {
        Decision_callback callback;
        {
            // The callback is taken out of the list under the lock, but called and destroyed after
            // its release, so that it can ask again. Being removed, it is answered once at most.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_held.empty()) {
                return;
            }
            const auto index = choice % m_held.size();
            callback = std::move(m_held[index]);
            m_held.erase(m_held.begin() + static_cast<std::ptrdiff_t>(index));
        }
        // The thread may capture callback by reference because join() waits for it. The step thus
        // ends with the answer delivered, while the connector still sees it come from a foreign
        // thread.
        std::thread plugin([&callback, decision] { callback(static_cast<Policy_decision>(decision % 3)); });
        plugin.join();
    }

    void drop_all()
    {
        // Declared outside the locked block, so the callbacks are destroyed after the mutex is
        // free; what they captured may run destructors that lead back here.
        std::vector<Decision_callback> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_held);
        }
    }

private:
    std::mutex m_mutex;
    // All zero at first, so each operation is allowed until set_mode() changes it.
    std::uint8_t m_modes[4]{};
    std::vector<Decision_callback> m_held;
};

Serialized_payload payload_of(std::uint32_t type, std::uint8_t byte)
{
    Serialized_payload payload;
    payload.serialization_type = type;
    payload.payload = nx::com::runtime::Payload_view(
        std::make_shared<nx::com::runtime::Payload_buffer>(std::vector<std::uint8_t>{byte}));
    return payload;
}

class Fuzz_call final : public nx::com::runtime::Method_call {};

// A provider whose answers are fixed by two flags. The dispatcher is given a reference to it, and
// its call handler captures this, so it may be destroyed only after the dispatcher has stopped, as
// release() sees to.
class Fuzz_service final : public oz::com::connector::Service {
public:
    Fuzz_service(bool confirm_at_once, bool hold_replies)
        : m_confirm_at_once(confirm_at_once), m_hold_replies(hold_replies)
    {}

    Method_call_handler get_method_call_handler() override
    {
        return [this](std::uint16_t, Serialized_payload request, Reply_handler&& reply) {
            // A call without a reply handler gets no answer. Otherwise the request is echoed back
            // before the call even returns its handle, or the reply handler is stored for
            // answer_replies().
            if (reply) {
                if (m_hold_replies) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_replies.push_back(std::move(reply));
                } else {
                    reply(0, std::move(request));
                }
            }
            return std::make_shared<Fuzz_call>();
        };
    }

    Event_state event_subscription_changed(std::uint16_t, Event_state state) override
    {
        // Either grants the wanted state at once or reports not_subscribed, in which case a later
        // step can deliver a state through update_event_subscription_state().
        return m_confirm_at_once ? state : Event_state::not_subscribed;
    }

    std::vector<Serialized_payload> request_event_update(std::uint16_t event_id) override
    {
        if (event_id % 2 == 0) {
            return {payload_of(0, 1), payload_of(1, 2)};
        }
        return {};
    }

    void set_event_serialization_types(std::uint16_t, const std::vector<std::uint32_t>&) override {}

    // From the fuzzing thread: a provider may answer on any thread.
    void answer_replies()
    {
        // The replies are moved out first and called without the lock, since a reply may set off a
        // new call whose handler takes the same mutex.
        std::vector<Reply_handler> replies;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            replies.swap(m_replies);
        }
        for (auto& reply : replies) {
            reply(0, payload_of(0, 7));
        }
    }

private:
    const bool m_confirm_at_once;
    const bool m_hold_replies;
    std::mutex m_mutex;
    std::vector<Reply_handler> m_replies;
};

// Like a proxy's client port: subscribes again whenever the service comes.
class Fuzz_client final : public oz::com::connector::Client {
public:
    explicit Fuzz_client(bool resubscribe) : m_resubscribe(resubscribe) {}

    // Subscribes from inside the notification and so calls back into the dispatcher that is
    // notifying. The reference to it is weak, so the client does not keep a released dispatcher
    // alive; lock() then yields null and nothing is done.
    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t) override
    {
        if (m_resubscribe && state == nx::com::runtime::Client::Service_state::offered) {
            if (const auto dispatcher = m_dispatcher.lock()) {
                dispatcher->subscribe_event(0, true);
            }
        }
    }
    void event_state_changed(std::uint16_t, Event_state) override {}
    void event_updated(std::uint16_t, Serialized_payload, bool) override {}

    // Set before the dispatcher is started.
    std::weak_ptr<Service_dispatcher> m_dispatcher;

private:
    const bool m_resubscribe;
};

// For a gateway, dispatcher and gateway point to the same object; otherwise gateway is null. The
// futures of start and stop are kept but not waited on, so a pending one does not hold up a step.
struct Provider {
    std::unique_ptr<Fuzz_service> service;
    std::shared_ptr<Client_dispatcher> dispatcher;
    std::shared_ptr<Gateway_client_dispatcher> gateway;
    std::vector<nx::com::Future<void>> futures;
};

struct Consumer {
    std::unique_ptr<Fuzz_client> client;
    std::shared_ptr<Service_dispatcher> dispatcher;
    std::vector<nx::com::Future<void>> futures;
};

void wait_for_stop(nx::com::Future<void> future)
{
    if (future.wait_for(bounded_wait) != std::future_status::ready) {
        hang("stop");
    }
    future.get();
}

// One run's world: the connector, its collaborators and the slots for providers and consumers.
// step() changes it, and the destructor takes it down in order, whatever state the steps left.
class Session {
public:
    Session(bool access_control, Byte_reader& bytes)
        : m_bytes(bytes), m_worker(std::make_shared<Worker>()),
          m_registry_component(oz::com::registry::create_stub_component()), m_logger(std::make_shared<Silent_logger>())
    {
        if (access_control) {
            m_iam = std::make_shared<Scripted_access_control>();
        }
        m_component = create_component(m_logger, m_registry_component->get_registry(), m_iam, m_worker);
        m_finder = m_component->get_service_finder();
        // This find stays open for the whole session and fills m_found, from which
        // create_consumer() takes its handles. The callback holds its own share of m_found, so a
        // late result still has somewhere to go.
        m_find = m_finder->start_find_service(
            [found = m_found](std::vector<Service_handle> handles) {
                std::lock_guard<std::mutex> lock(found->mutex);
                found->handles = std::move(handles);
                return true;
            },
            "svc", "*");
    }

    ~Session()
    {
        // Questions still held go first, so that the stops below have to complete without an
        // answer to them.
        if (m_iam) {
            m_iam->drop_all();
        }
        for (auto& consumer : m_consumers) {
            release(consumer);
        }
        for (auto& provider : m_providers) {
            release(provider);
        }
        // What may still refer to the connector goes before it. The find is released and the
        // worker drained before the handle list is cleared, so that a late result does not fill it
        // again.
        m_calls.clear();
        m_handles.clear();
        m_extra_finds.clear();
        m_find.reset();
        m_worker->drain();
        {
            std::lock_guard<std::mutex> lock(m_found->mutex);
            m_found->handles.clear();
        }
        // The worker is shut down last, as tearing down the connector and the registry may still
        // post tasks.
        m_finder.reset();
        m_component.reset();
        m_registry_component.reset();
        m_worker->shutdown();
    }

    // Performs one action, chosen by op modulo 24, so 31 acts as 7 and creates a consumer. The
    // slot comes from arg, and an action that needs an occupied slot is skipped when it is empty.
    void step()
    {
        // Every step takes the same number of bytes, so that a change of one
        // byte does not shift the meaning of all that follow.
        const std::uint8_t op = m_bytes.next();
        const std::uint8_t arg = m_bytes.next();
        for (auto& byte : m_step_bytes) {
            byte = m_bytes.next();
        }
        m_step_position = 0;
        switch (op % 24) {
        case 0:
            create_provider(arg);
            break;
        case 1:
            with_provider(arg, [](Provider& p) { p.dispatcher->start_offer(); });
            break;
        case 2:
            with_provider(arg, [](Provider& p) { p.dispatcher->stop_offer(); });
            break;
        case 3:
            // Only asks for the stop and goes on, so later steps meet a dispatcher that is
            // stopping or has stopped.
            with_provider(arg, [](Provider& p) { p.futures.push_back(p.dispatcher->stop()); });
            break;
        case 4:
            release(m_providers[arg % provider_slots]);
            break;
        case 5:
            update_event(arg);
            break;
        case 6:
            with_provider(arg, [this](Provider& p) {
                p.dispatcher->update_event_subscription_state(more() % 4, static_cast<Event_state>(more() % 3));
            });
            break;
        case 7:
            create_consumer(arg);
            break;
        case 8:
            with_consumer(arg, [](Consumer& c) { c.futures.push_back(c.dispatcher->start()); });
            break;
        case 9:
            with_consumer(arg, [this](Consumer& c) {
                // One byte gives both arguments: 0x82 means event 2 with the flag set.
                const auto event = more();
                c.dispatcher->subscribe_event(event % 4, (event & 0x80) != 0);
            });
            break;
        case 10:
            with_consumer(arg, [this](Consumer& c) { c.dispatcher->unsubscribe_event(more() % 4); });
            break;
        case 11:
            with_consumer(arg, [this](Consumer& c) { c.dispatcher->request_event_update(more() % 4); });
            break;
        case 12:
            call(arg);
            break;
        case 13:
            release_call(arg);
            break;
        case 14:
            with_consumer(arg, [](Consumer& c) { c.futures.push_back(c.dispatcher->stop()); });
            break;
        case 15:
            release(m_consumers[arg % consumer_slots]);
            break;
        case 16:
            if (m_iam) {
                m_iam->answer(arg, more());
            }
            break;
        case 17:
            if (m_iam) {
                m_iam->set_mode(arg, more());
            }
            break;
        case 18:
            m_worker->drain(1 + arg % 3);
            break;
        case 19:
            set_identity(arg);
            break;
        case 20:
            find(arg);
            break;
        case 21:
            with_provider(arg, [](Provider& p) { p.service->answer_replies(); });
            break;
        case 22:
            stop_everything();
            break;
        case 23:
            // Posted rather than called directly, so that it runs on the worker. The event is read
            // here because more() belongs to the fuzzing thread, and the copied pointer keeps the
            // gateway alive if the slot is released first.
            with_provider(arg, [this](Provider& p) {
                if (p.gateway) {
                    const auto event = static_cast<std::uint16_t>(more() % 4);
                    m_worker->post(
                        [gateway = p.gateway, event] { (void)gateway->event_update_on_subscription_requested(event); });
                }
            });
            break;
        }
    }

private:
    struct Found {
        std::mutex mutex;
        std::vector<Service_handle> handles;
    };

    // The step's further bytes, in order; zero once they are used up.
    std::uint8_t more() { return m_step_position < sizeof m_step_bytes ? m_step_bytes[m_step_position++] : 0; }

    template <typename F>
    void with_provider(std::uint8_t arg, F&& f)
    {
        auto& provider = m_providers[arg % provider_slots];
        if (provider.dispatcher) {
            f(provider);
        }
    }

    template <typename F>
    void with_consumer(std::uint8_t arg, F&& f)
    {
        auto& consumer = m_consumers[arg % consumer_slots];
        if (consumer.dispatcher) {
            f(consumer);
        }
    }

    // Mostly lists that have a type in common with others; now and then
    // none at all.
    static std::vector<std::uint32_t> types_of(std::uint8_t bits)
    {
        // Samples are made in types 0 and 1 only, so a list holding just 2 matches another such
        // list but no sample. Values 5 to 7 fall to the default.
        switch (bits % 8) {
        case 0:
            return {};
        case 1:
            return {1};
        case 2:
            return {1, 0};
        case 3:
            return {0, 1};
        case 4:
            return {2};
        default:
            return {0};
        }
    }

    static Service_interface_description description_of(std::uint8_t bits)
    {
        // Puts bits 4 and 5 into the upper 16 bits and bits 0 and 1 into the lower ones: 0x21
        // becomes 2 << 16 | 1, that is 0x00020001.
        return Service_interface_description(static_cast<std::uint32_t>((bits >> 4) % 4) << 16 |
                                             static_cast<std::uint32_t>(bits % 4));
    }

    // arg picks the slot and, from its upper half, the kind; shape sets most of the rest. With arg
    // 0x11, slot 17 % 3 = 2 gets a gateway (1 % 3 = 1). Shape 0x42 gives it instance "1" (33 % 3 =
    // 0), replies at once, types {1, 0} (0x42 >> 5 = 2) and an immediate offer, since bit 0 is
    // clear.
    void create_provider(std::uint8_t arg)
    {
        auto& provider = m_providers[arg % provider_slots];
        // The slot is emptied first, because replacing service under a running dispatcher would
        // leave that with a dangling reference.
        release(provider);
        const auto shape = more();
        const auto description = more();
        static const char* const instances[] = {"1", "2", "*"};
        const char* instance = instances[(shape >> 1) % 3];
        provider.service = std::make_unique<Fuzz_service>((shape & 0x08) != 0, (shape & 0x10) != 0);
        auto factory = m_component->get_client_dispatcher_factory();
        const auto types = types_of(shape >> 5);
        switch ((arg >> 4) % 3) {
        case 0:
            provider.dispatcher = factory->create_client_dispatcher(*provider.service, "svc", instance, types,
                                                                    description_of(description));
            provider.futures.push_back(provider.dispatcher->start());
            break;
        case 1:
            provider.gateway = factory->create_gateway_client_dispatcher(*provider.service, "svc", instance, types,
                                                                         description_of(description));
            provider.dispatcher = provider.gateway;
            provider.futures.push_back(provider.gateway->start_local());
            break;
        default:
            provider.gateway = factory->create_gateway_client_dispatcher_no_iam(*provider.service, "svc", instance,
                                                                                types, description_of(description));
            provider.dispatcher = provider.gateway;
            provider.futures.push_back(provider.gateway->start_local());
            break;
        }
        // With bit 7 set the gateway has to wait for a later set_identity() step. Even otherwise
        // the identity arrives after start_local(), when work may already be under way.
        if (provider.gateway && (description & 0x80) == 0) {
            provider.gateway->set_identity(remote_identity(description));
        }
        if ((shape & 1) == 0) {
            provider.dispatcher->start_offer();
        }
    }

    void update_event(std::uint8_t arg)
    {
        with_provider(arg, [this](Provider& p) {
            const auto event = more();
            // The same value goes out in both types. Modulo 5 reaches event 4, which no consumer
            // subscribes to, as the subscribing steps stop at 3. 0x84 becomes a requested update
            // of event 132 % 5 = 2.
            std::vector<Serialized_payload> samples{payload_of(0, event), payload_of(1, event)};
            if (event & 0x80) {
                p.dispatcher->update_requested_event(event % 5, std::move(samples));
            } else {
                p.dispatcher->update_event(event % 5, std::move(samples));
            }
        });
    }

    void create_consumer(std::uint8_t arg)
    {
        auto& consumer = m_consumers[arg % consumer_slots];
        release(consumer);
        // Like a proxy, which is built from what a find reported.
        m_worker->drain(1);
        Service_handle handle;
        {
            std::lock_guard<std::mutex> lock(m_found->mutex);
            if (!m_found->handles.empty()) {
                handle = m_found->handles[more() % m_found->handles.size()];
            }
        }
        // Nothing found yet: the slot stays empty.
        if (!handle) {
            return;
        }
        // Shape 0x13, for example, makes a client that subscribes again (bit 0), with types {1} (9
        // % 8 = 1), on a gateway dispatcher created without a description (1 % 3 = 1).
        const auto shape = more();
        const auto extra = more();
        consumer.client = std::make_unique<Fuzz_client>((shape & 1) != 0);
        auto factory = m_component->get_service_dispatcher_factory();
        const auto types = types_of(shape >> 1);
        switch ((shape >> 4) % 3) {
        case 0:
            consumer.dispatcher =
                factory->create_service_dispatcher(*consumer.client, handle, types, description_of(extra));
            break;
        case 1:
            consumer.dispatcher = factory->create_gateway_service_dispatcher(*consumer.client, handle, types);
            break;
        default:
            consumer.dispatcher =
                factory->create_gateway_service_dispatcher(*consumer.client, handle, types, description_of(extra));
            break;
        }
        // service_state_changed() reads m_dispatcher without a lock, so this assignment has to
        // come before start().
        consumer.client->m_dispatcher = consumer.dispatcher;
        // Gateways mostly get the identity of their remote side before they
        // start, as the inter-process path does.
        if ((extra & 0x80) == 0) {
            consumer.dispatcher->set_identity(remote_identity(extra));
        }
        // With both top bits set, one shape in four, starting is left to a later step.
        if ((shape & 0xC0) != 0xC0) {
            consumer.futures.push_back(consumer.dispatcher->start());
        }
    }

    void call(std::uint8_t arg)
    {
        with_consumer(arg, [this](Consumer& c) {
            const auto method = more();
            Reply_handler reply;
            if (method & 0x80) {
                reply = [](std::uint8_t, Serialized_payload) {};
            }
            m_calls.push_back(c.dispatcher->call_method(method % 4, payload_of(0, method), std::move(reply)));
            // The 17th call pushes out the oldest, whose future is dropped whether or not it is
            // ready.
            if (m_calls.size() > max_calls) {
                m_calls.pop_front();
            }
        });
    }

    // Takes the handle out of a completed call, or drops a pending one.
    void release_call(std::uint8_t arg)
    {
        if (m_calls.empty()) {
            return;
        }
        const auto index = arg % m_calls.size();
        auto& call = m_calls[index];
        // Only a ready result is taken, so get() does not block here. A pending call falls through
        // to the erase and loses its future.
        if (call.valid() && call.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // The worker drops its share of a failed result first: the
            // exception's reference count is invisible to ThreadSanitizer.
            m_worker->drain(1);
            try {
                if (auto handle = call.get(); handle && (arg & 0x80)) {
                    m_handles.push_back(std::move(handle));
                }
            } catch (const std::exception&) {
                // A refused call breaks its promise.
            }
        }
        m_calls.erase(m_calls.begin() + static_cast<std::ptrdiff_t>(index));
        // Bit 6 drops every kept handle, including one just added; the size check limits the list
        // when that bit does not come.
        if (m_handles.size() > max_calls || (arg & 0x40)) {
            m_handles.clear();
        }
    }

    static oz::com::Identity remote_identity(std::uint8_t seed)
    {
        oz::com::Identity identity;
        identity.kind = oz::com::Identity::Kind::posix;
        identity.posix.process_id = seed;
        return identity;
    }

    // Bit 7 chooses between a remote identity and a default-constructed one, bit 6 between
    // consumer and provider. 0xC1 gives consumer 193 % 4 = 1 the process id 193.
    void set_identity(std::uint8_t arg)
    {
        oz::com::Identity identity;
        if (arg & 0x80) {
            identity = remote_identity(arg);
        }
        if (arg & 0x40) {
            with_consumer(arg, [&](Consumer& c) { c.dispatcher->set_identity(identity); });
        } else {
            with_provider(arg, [&](Provider& p) {
                if (p.gateway) {
                    p.gateway->set_identity(identity);
                }
            });
        }
    }

    void find(std::uint8_t arg)
    {
        // With bit 7 set, or four extra finds open, the step drops the oldest instead of starting
        // one.
        if ((arg & 0x80) || m_extra_finds.size() >= 4) {
            if (!m_extra_finds.empty()) {
                m_extra_finds.erase(m_extra_finds.begin());
            }
            return;
        }
        static const char* const instances[] = {"1", "2", "*", "3"};
        // The callback returns true arg % 3 times and false from then on: arg 5 gives true, true,
        // false for instance "2". No provider here uses instance "3".
        m_extra_finds.push_back(m_finder->start_find_service(
            [answers = arg % 3](std::vector<Service_handle>) mutable { return answers-- > 0; }, "svc",
            instances[arg % 4]));
    }

    // Stops but does not release: the dispatchers stay in their slots, so following steps call
    // stopped objects and release() stops them a second time.
    void stop_everything()
    {
        for (auto& consumer : m_consumers) {
            if (consumer.dispatcher) {
                wait_for_stop(consumer.dispatcher->stop());
            }
        }
        for (auto& provider : m_providers) {
            if (provider.dispatcher) {
                wait_for_stop(provider.dispatcher->stop());
            }
        }
    }

    // The owner's duty: stop, wait, then let go.
    static void release(Consumer& consumer)
    {
        // The client goes last, since the dispatcher was created with a reference to it and may
        // notify it until the stop is complete. Releasing an empty slot has no effect.
        if (consumer.dispatcher) {
            wait_for_stop(consumer.dispatcher->stop());
        }
        consumer.futures.clear();
        consumer.dispatcher.reset();
        consumer.client.reset();
    }

    static void release(Provider& provider)
    {
        if (provider.dispatcher) {
            wait_for_stop(provider.dispatcher->stop());
        }
        provider.futures.clear();
        // Both pointers have to go before the service does, as either would keep the dispatcher
        // alive.
        provider.gateway.reset();
        provider.dispatcher.reset();
        provider.service.reset();
    }

    Byte_reader& m_bytes;
    std::uint8_t m_step_bytes[3]{};
    std::size_t m_step_position{0};
    std::shared_ptr<Worker> m_worker;
    std::unique_ptr<oz::com::registry::Component> m_registry_component;
    std::shared_ptr<Silent_logger> m_logger;
    std::shared_ptr<Scripted_access_control> m_iam;
    std::shared_ptr<Component> m_component;
    std::shared_ptr<Service_finder> m_finder;
    std::shared_ptr<Found> m_found{std::make_shared<Found>()};
    std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle> m_find;
    std::vector<std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>> m_extra_finds;
    Provider m_providers[provider_slots];
    Consumer m_consumers[consumer_slots];
    std::deque<Call_future> m_calls;
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> m_handles;
};

} // namespace

// The lowest bit of the first byte switches access control on. Empty input reads as zero there and
// still builds and takes down a session. Twelve bytes make three steps: two full ones, and a last
// one with one byte of its own and four zeros.
void run_operations(const std::uint8_t* data, std::size_t size)
{
    Byte_reader bytes(data, size);
    const bool access_control = (bytes.next() & 1) != 0;
    Session session(access_control, bytes);
    for (std::size_t i = 0; i < max_operations && !bytes.empty(); ++i) {
        session.step();
    }
}

} // namespace oz::com::connector::fuzz
