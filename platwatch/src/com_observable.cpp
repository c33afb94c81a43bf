/*
 * Checks event communication by sending a random number over a selftest event that this process
 * both provides and requires, then waiting for it to come back. The host name decides which
 * further events are required and provided, and on two partitions a thread answers queries by
 * sending the received value back. Values pass from receive handlers through one slot per event,
 * whose flag tells the check and the reply thread that something came. init_api() has to run
 * before a check can pass, since it starts the finds and makes the skeletons; it may run again
 * after stop(), while the destructor ends everything for good.
 */
#include "com_observable.h"

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "adaptive/AP_HK2_serviceinterface.h"
#include "adaptive/AP_HK_serviceinterface.h"
#include "housekeeping/HK_AP2_serviceinterface.h"
#include "housekeeping/HK_AP_serviceinterface.h"
#include "housekeeping/HK_JP_serviceinterface.h"
#include "java/JP_HK_serviceinterface.h"
#include "log.h"
#include "selftest/selftest_serviceinterface.h"

namespace platwatch {

namespace hosts = oz::plk::partition;

// The match is exact, case and blanks included, so the caller passes a bare host name. Any other
// name becomes `unrecognised`, which leaves the selftest as the only event.
Partition partition_index(const std::string& hostname)
{
    if (hostname == hosts::housekeeping_host) {
        return Partition::housekeeping;
    }
    if (hostname == hosts::adaptive_host) {
        return Partition::adaptive;
    }
    if (hostname == hosts::java_host) {
        return Partition::java;
    }
    return Partition::unrecognised;
}

// Takes the first line only, without its newline. The emulator's name is turned into the
// housekeeping host's, so an emulator takes the housekeeping role from here on. A file that cannot
// be opened gives an empty name.
std::string read_hostname(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        log_fatal() << "PLW: hostname file cannot be found.";
        return {};
    }
    std::string name;
    std::getline(file, name);
    return name == hosts::emulator_host ? std::string(hosts::housekeeping_host) : name;
}

// Draws from 1 to 200, both included. 0 is left out, and 0 is what a slot holds before its first
// event, so an untouched slot can never match a reference. The engine is seeded anew on each call.
std::uint32_t generate_reference_value()
{
    std::random_device device("default");
    std::mt19937 engine(device());
    return std::uniform_int_distribution<std::uint32_t>(1, 200)(engine);
}

namespace {

// Interface indexes, in the order of the query/response table.
enum Index : std::size_t {
    AP_HK = 0,
    HK_AP = 1,
    JP_HK = 2,
    HK_JP = 3,
    HK_AP2 = 4,
    AP_HK2 = 5,
    SELFTEST = 6,
    COUNT = 7
};

// Position matters: element i is the instance id of Index i, for both the find and the skeleton. A
// new event needs its entry here at the same place as in the enum, with COUNT raised.
const std::array<const char*, COUNT> instance_ids{"AP_HK", "HK_AP", "JP_HK", "HK_JP", "HK_AP2", "AP_HK2", "selftest"};

// What arrived on one required event. The receive handler stores the value
// and then clears `pending` (release); readers test `pending` (acquire)
// before they read the value.
struct Receive_slot {
    // True means that nothing new has come, false that a value waits to be read. It starts true so
    // that the reply loop does not answer the initial 0 as if it were a query.
    std::atomic<bool> pending{true};
    std::atomic<std::uint32_t> value{0};
};

class Client;

// Hides the proxy type of an event, so that the Client can keep all its events in one array and
// treat them alike.
class Required_if {
public:
    virtual ~Required_if() = default;
    virtual void start_find(const std::weak_ptr<Client>& client) = 0;
    virtual void stop_find() = 0;
    virtual void subscribe() = 0;
    virtual void unsubscribe() = 0;
    virtual void detach() = 0;
};

// The receiving side: the required events of one partition and the slots their handlers fill. It
// must be owned by a shared_ptr, because the handlers get a weak_ptr to it and lock that for as
// long as they run.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(Partition partition);
    ~Client();

    // Starts (again) the finds of this partition and subscribes every proxy
    // that exists and is not subscribed (again after a stop).
    void init();
    void unsubscribe_all();
    // Stops every find and receive handler; after it no handler takes hold
    // of this client any more.
    void detach_all();
    Receive_slot& slot(Index index) { return m_slots[index]; }

    // Runs in the receive handler. For a received 57, `value` becomes 57 before `pending` becomes
    // false, so a reader that sees false reads 57 or something newer, never the value before it. A
    // second event before the reader looks overwrites the first.
    void store(Index index, std::uint32_t value)
    {
        log_debug() << "received data from " << instance_ids[index] << ": " << value;
        m_slots[index].value.store(value);
        m_slots[index].pending.store(false, std::memory_order_release);
    }

private:
    std::array<std::unique_ptr<Required_if>, COUNT> m_required;
    std::array<Receive_slot, COUNT> m_slots;
    std::mutex m_init_mutex;
};

// One required event, bound at compile time to its proxy type, the event member in it and its
// slot. m_mutex guards all fields, as finds report on the runtime's thread while the other methods
// are called from outside.
template <typename ProxyT, auto event, Index index>
class Required final : public Required_if {
public:
    void start_find(const std::weak_ptr<Client>& client) override
    {
        // A repeated start first ends the running find; otherwise its handle would be overwritten
        // below and that find could not be stopped any more.
        stop_find();
        {
            std::lock_guard lock(m_mutex);
            m_detached = false;
        }
        // Called without m_mutex, since the handler locks it: a find that reported on this very
        // thread would otherwise block itself. The handler does not need m_find, so it may also
        // run before the handle is stored.
        auto handle = ProxyT::start_find_service(
            [this, client](std::vector<typename ProxyT::Handle_type> handles) {
                // The Client stops this find before its members go; once it
                // is detached no handler takes hold of it, so it is never
                // destroyed on the runtime's thread.
                std::shared_ptr<Client> owner;
                {
                    std::lock_guard lock(m_mutex);
                    if (!m_detached) {
                        owner = client.lock();
                    }
                }
                if (owner) {
                    on_found(owner, handles);
                }
            },
            instance_ids[index]);
        std::lock_guard lock(m_mutex);
        m_find = std::move(handle);
        m_finding = true;
    }

    void stop_find() override
    {
        oz::com::cpp_binding::Find_service_handle handle;
        {
            std::lock_guard lock(m_mutex);
            if (!m_finding) {
                return;
            }
            // The handle is moved out and the flag cleared under the lock, so of two callers only
            // one stops the find. The stop itself comes after the lock is released, so a find
            // handler waiting for m_mutex can go on meanwhile.
            handle = std::move(m_find);
            m_finding = false;
        }
        ProxyT::stop_find_service(std::move(handle));
    }

    void subscribe() override
    {
        std::lock_guard lock(m_mutex);
        subscribe_locked();
    }

    // Keeps the proxy and its receive handler, so that a later subscribe() can take up the event
    // again without a new find result.
    void unsubscribe() override
    {
        std::lock_guard lock(m_mutex);
        if (m_proxy && m_subscribed) {
            ((*m_proxy).*event).unsubscribe();
            m_subscribed = false;
        }
    }

    void detach() override
    {
        // Must come before the lock is taken, because stop_find() locks the same non-recursive
        // mutex. Calling detach() twice is fine: the find and the subscription are each ended only
        // if their flag is still set.
        stop_find();
        std::lock_guard lock(m_mutex);
        m_detached = true;
        if (m_proxy) {
            ((*m_proxy).*event).unset_receive_handler();
            if (m_subscribed) {
                ((*m_proxy).*event).unsubscribe();
                m_subscribed = false;
            }
        }
    }

private:
    // Expects the caller to hold m_mutex; on_found() already does, so it cannot go through
    // subscribe(). Without a proxy it does nothing, and on_found() subscribes later, once the
    // service has been found.
    void subscribe_locked()
    {
        if (m_proxy && !m_subscribed) {
            ((*m_proxy).*event).subscribe(0, 1);
            m_subscribed = true;
            log_info() << "Subscribe Event with instance id " << instance_ids[index];
        }
    }

    // The first non-empty result makes the proxy from its first handle; further handles are only
    // logged. Later results leave that proxy in place, and an empty one is logged as a loss
    // without dropping the proxy or the subscription.
    void on_found(const std::shared_ptr<Client>& client, const std::vector<typename ProxyT::Handle_type>& handles)
    {
        for (const auto& handle : handles) {
            log_info() << "Event server with instance id " << handle.instance_id() << " available";
        }
        std::lock_guard lock(m_mutex);
        if (!m_proxy && !handles.empty()) {
            m_proxy = std::make_shared<ProxyT>(handles.front());
            log_info() << "Event server " << handles.front().instance_id() << " initialized";
            auto* proxy = m_proxy.get();
            // The handler holds the client weakly, as a strong pointer stored below the client's
            // own proxy would keep the client alive for ever. The raw `proxy` is used only after
            // the lock succeeded: the owner then keeps the client, and through it m_proxy, alive
            // until the handler returns.
            std::weak_ptr<Client> weak = client;
            ((*proxy).*event).set_receive_handler([proxy, weak] {
                auto owner = weak.lock();
                if (!owner) {
                    return;
                }
                auto& subscriber = (*proxy).*event;
                subscriber.update();
                const auto samples = subscriber.get_cached_samples();
                if (samples.empty()) {
                    return;
                }
                // Only the newest sample counts; older ones from the same update are dropped. The
                // number is copied out before cleanup(), so no sample is touched after it.
                const std::uint32_t value = *samples.back();
                subscriber.cleanup();
                owner->store(index, value);
            });
            subscribe_locked();
        } else if (m_proxy && handles.empty()) {
            log_error() << (index == AP_HK ? "Lost Event server instance " : "Lost Event server instance");
        }
    }

    std::mutex m_mutex;
    std::shared_ptr<ProxyT> m_proxy; // once made, kept: a returning service is used again
    bool m_subscribed = false;
    bool m_finding = false;
    bool m_detached = false;
    oz::com::cpp_binding::Find_service_handle m_find;
};

// Sets up what this partition receives; the other entries stay null and are skipped everywhere.
// The adaptive side, for instance, takes HK_AP, the responses to its own queries, and HK_AP2, the
// queries it has to answer. The selftest is there on every partition.
Client::Client(Partition partition)
{
    m_required[SELFTEST] =
        std::make_unique<Required<selftest::proxy::selftest_serviceinterfaceProxy,
                                  &selftest::proxy::selftest_serviceinterfaceProxy::selftest_data, SELFTEST>>();
    switch (partition) {
    case Partition::adaptive:
        m_required[HK_AP] =
            std::make_unique<Required<housekeeping::proxy::HK_AP_serviceinterfaceProxy,
                                      &housekeeping::proxy::HK_AP_serviceinterfaceProxy::HK_AP_response_data, HK_AP>>();
        m_required[HK_AP2] =
            std::make_unique<Required<housekeeping::proxy::HK_AP2_serviceinterfaceProxy,
                                      &housekeeping::proxy::HK_AP2_serviceinterfaceProxy::HK_AP_query_data, HK_AP2>>();
        break;
    case Partition::housekeeping:
        m_required[AP_HK] =
            std::make_unique<Required<adaptive::proxy::AP_HK_serviceinterfaceProxy,
                                      &adaptive::proxy::AP_HK_serviceinterfaceProxy::AP_HK_query_data, AP_HK>>();
        m_required[JP_HK] =
            std::make_unique<Required<java::proxy::JP_HK_serviceinterfaceProxy,
                                      &java::proxy::JP_HK_serviceinterfaceProxy::JP_HK_query_data, JP_HK>>();
        m_required[AP_HK2] =
            std::make_unique<Required<adaptive::proxy::AP_HK2_serviceinterfaceProxy,
                                      &adaptive::proxy::AP_HK2_serviceinterfaceProxy::AP_HK_response_data, AP_HK2>>();
        break;
    case Partition::java:
        m_required[HK_JP] =
            std::make_unique<Required<housekeeping::proxy::HK_JP_serviceinterfaceProxy,
                                      &housekeeping::proxy::HK_JP_serviceinterfaceProxy::HK_JP_response_data, HK_JP>>();
        break;
    case Partition::unrecognised:
        break;
    }
}

Client::~Client() { detach_all(); }

void Client::detach_all()
{
    for (auto& required : m_required) {
        if (required) {
            required->detach();
        }
    }
}

void Client::init()
{
    // One init at a time: two running together could both pass stop_find() and both start a find,
    // and the handle stored first would be lost with its find still running.
    std::lock_guard lock(m_init_mutex);
    static constexpr std::array<std::pair<Index, const char*>, 7> order{{
        {SELFTEST, "Registered callback function for COM selftest"},
        {HK_AP, "Registered callback function for Event2"},
        {HK_AP2, "Registered callback function for Event5"},
        {AP_HK, "Registered callback function for Event1"},
        {JP_HK, "Registered callback function for Event3"},
        {AP_HK2, "Registered callback function for Event6"},
        {HK_JP, "Registered callback function for Event4"},
    }};
    for (const auto& [index, text] : order) {
        if (m_required[index]) {
            // On the first init there is no proxy yet and this does nothing. After
            // unsubscribe_all() it is what brings the events back, since on_found() subscribes
            // only when it makes a proxy.
            m_required[index]->subscribe();
            // weak_from_this() is empty until a shared_ptr owns the client, which is why the finds
            // start here and not in the constructor.
            m_required[index]->start_find(weak_from_this());
            log_info() << text;
        }
    }
}

void Client::unsubscribe_all()
{
    for (auto& required : m_required) {
        if (required) {
            required->unsubscribe();
        }
    }
}

// The sending counterpart of Required_if. create() comes first: without a skeleton, offer(),
// stop_offer() and send() do nothing.
class Provided_if {
public:
    virtual ~Provided_if() = default;
    virtual void create() = 0;
    virtual void offer() = 0;
    virtual void stop_offer() = 0;
    virtual void send(std::uint32_t value) = 0;
};

template <typename SkeletonT, auto event, Index index>
class Provided final : public Provided_if {
public:
    // The offer ends before the skeleton is destroyed with the members. The class is final, so
    // this virtual call cannot be meant for a further derived class.
    ~Provided() override { stop_offer(); }

    // A skeleton made anew replaces the old one under the lock that every
    // send holds, so no send ever uses a freed skeleton. The old one goes
    // first: one port per instance id.
    void create() override
    {
        std::lock_guard lock(m_mutex);
        if (m_skeleton && m_offered) {
            m_skeleton->StopOfferService();
            // Without this reset, offer() would take the new skeleton for one already offered and
            // leave it unoffered.
            m_offered = false;
        }
        m_skeleton.reset();
        m_skeleton =
            std::make_unique<SkeletonT>(instance_ids[index], oz::com::cpp_binding::Method_call_processing_mode::event);
    }

    void offer() override
    {
        std::lock_guard lock(m_mutex);
        if (m_skeleton && !m_offered) {
            m_skeleton->OfferService();
            m_offered = true;
        }
    }

    void stop_offer() override
    {
        std::lock_guard lock(m_mutex);
        if (m_skeleton && m_offered) {
            m_skeleton->StopOfferService();
            m_offered = false;
        }
    }

    void send(std::uint32_t value) override
    {
        // Holding the lock for the whole send keeps create() on another thread from freeing the
        // skeleton in the middle of it.
        std::lock_guard lock(m_mutex);
        if (m_skeleton) {
            ((*m_skeleton).*event).Send(value);
        }
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<SkeletonT> m_skeleton;
    bool m_offered = false;
};

// The sending side, the mirror of Client: what one partition requires here is provided by its
// peer. The housekeeping side provides HK_AP, which the adaptive side requires. The selftest is
// both provided and required on every partition, so its value comes back to the sender.
class Server {
public:
    explicit Server(Partition partition)
    {
        m_provided[SELFTEST] = std::make_unique<
            Provided<selftest::skeleton::selftest_serviceinterfaceSkeleton,
                     &selftest::skeleton::selftest_serviceinterfaceSkeleton::selftest_data, SELFTEST>>();
        switch (partition) {
        case Partition::adaptive:
            m_provided[AP_HK] = std::make_unique<
                Provided<adaptive::skeleton::AP_HK_serviceinterfaceSkeleton,
                         &adaptive::skeleton::AP_HK_serviceinterfaceSkeleton::AP_HK_query_data, AP_HK>>();
            m_provided[AP_HK2] = std::make_unique<
                Provided<adaptive::skeleton::AP_HK2_serviceinterfaceSkeleton,
                         &adaptive::skeleton::AP_HK2_serviceinterfaceSkeleton::AP_HK_response_data, AP_HK2>>();
            break;
        case Partition::java:
            m_provided[JP_HK] =
                std::make_unique<Provided<java::skeleton::JP_HK_serviceinterfaceSkeleton,
                                          &java::skeleton::JP_HK_serviceinterfaceSkeleton::JP_HK_query_data, JP_HK>>();
            break;
        case Partition::housekeeping:
            m_provided[HK_AP] = std::make_unique<
                Provided<housekeeping::skeleton::HK_AP_serviceinterfaceSkeleton,
                         &housekeeping::skeleton::HK_AP_serviceinterfaceSkeleton::HK_AP_response_data, HK_AP>>();
            m_provided[HK_JP] = std::make_unique<
                Provided<housekeeping::skeleton::HK_JP_serviceinterfaceSkeleton,
                         &housekeeping::skeleton::HK_JP_serviceinterfaceSkeleton::HK_JP_response_data, HK_JP>>();
            m_provided[HK_AP2] = std::make_unique<
                Provided<housekeeping::skeleton::HK_AP2_serviceinterfaceSkeleton,
                         &housekeeping::skeleton::HK_AP2_serviceinterfaceSkeleton::HK_AP_query_data, HK_AP2>>();
            break;
        case Partition::unrecognised:
            break;
        }
    }

    ~Server()
    {
        // Selftest first, as it was made first.
        for (auto it = m_provided.rbegin(); it != m_provided.rend(); ++it) {
            it->reset();
        }
    }

    void init()
    {
        log_info() << "Init Server";
        for_each([](Provided_if& provided) { provided.create(); });
    }
    void start()
    {
        log_info() << "Starting Server";
        for_each([](Provided_if& provided) { provided.offer(); });
    }
    void stop()
    {
        log_info() << "Stopping Server";
        for_each([](Provided_if& provided) { provided.stop_offer(); });
    }
    // An event that this partition does not provide is passed over silently.
    void send(Index index, std::uint32_t value)
    {
        if (m_provided[index]) {
            m_provided[index]->send(value);
        }
    }

private:
    template <typename F>
    void for_each(F function)
    {
        // The same order serves create, offer and stop, with the selftest at the front. An index
        // missing from this list would never be created, and sends to it would be dropped.
        static constexpr std::array<Index, COUNT> order{SELFTEST, AP_HK, AP_HK2, JP_HK, HK_AP, HK_JP, HK_AP2};
        for (const auto index : order) {
            if (m_provided[index]) {
                function(*m_provided[index]);
            }
        }
    }

    std::array<std::unique_ptr<Provided_if>, COUNT> m_provided;
};

// Ties Client and Server to the checks of its base class. Besides the thread that calls its
// methods, the reply thread uses both of them, so it has to be joined before either is freed.
class COMObservable final : public TimeDrivenObservable {
public:
    COMObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count,
                  const std::string& name, std::shared_ptr<SystemCallAPI> system_call, std::string hostname)
        : TimeDrivenObservable(listener, interval_ms, retry_count, name, std::move(system_call)),
          m_hostname(std::move(hostname)), m_partition(partition_index(m_hostname)),
          m_client(std::make_shared<Client>(m_partition)), m_server(std::make_unique<Server>(m_partition))
    {}

    ~COMObservable() override
    {
        // Calls the base version by name: the unsubscribing and stop of offers in this class's
        // stop() are not needed here, as detach_all() and the Server's destructor see to them.
        TimeDrivenObservable::stop();
        m_stop_requested.store(true);
        // The reply loop looks at the flag every 10 ms and sends without
        // waiting.
        if (m_reply_thread.joinable()) {
            m_reply_thread.join();
        }
        // A find handler may still hold the client for a moment. Its proxies
        // wait on the runtime when they go, so they must go here and not on
        // the runtime's thread, which may be stopping by then.
        m_client->detach_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // m_client itself counts as 1, so a count of 2 means that one handler still holds the
        // client. The count is looked at every millisecond, and the limit of 5 s keeps a handler
        // that never returns from blocking the destructor.
        while (m_client.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_client.reset();
        m_server.reset();
    }

    void init_api() override
    {
        m_client->init();
        // Makes every skeleton anew, also on a repeated call, so start() has to follow it to offer
        // the new ones.
        m_server->init();
        m_server->start();
        std::lock_guard lock(m_reply_mutex);
        // stop() leaves the reply thread running, so a second init_api() finds it joinable and
        // keeps it. Assigning to a joinable std::thread would end the program.
        if (!m_reply_thread.joinable()) {
            m_reply_thread = std::thread([this] { reply_queries(); });
        }
        log_debug() << "Reply thread running now";
    }

    bool check_api() override
    {
        try {
            const auto reference = generate_reference_value();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            auto& slot = m_client->slot(SELFTEST);
            // Set before the send, as the echo may come at once: set afterwards, the flag would
            // wipe out that echo, and the check would wait its full second and fail.
            slot.pending.store(true, std::memory_order_release);
            if (m_partition == Partition::unrecognised) {
                log_error() << "COM: Invalid hostname: " << m_hostname;
                // An unrecognised partition is reported in the log but counts as a passed check,
                // and no selftest is sent.
                return true;
            }
            log_debug() << "Send selftest with value: " << reference;
            m_server->send(SELFTEST, reference);
            while (slot.pending.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // Leaving here does not touch `pending`; that is how a time-out is told from an
                // echo below. An echo that lands between this break and the next look at the flag
                // still counts. With steps of 10 ms the wait ends shortly after the full second.
                if (std::chrono::steady_clock::now() > deadline || stop_requested()) {
                    break;
                }
            }
            // Without an echo in time the slot still holds an earlier one,
            // which equals the new reference once in 200 draws: only an
            // echo that came makes the check pass.
            const bool echoed = !slot.pending.load(std::memory_order_acquire);
            const auto received = slot.value.load();
            log_debug() << "Reference_Value: " << reference;
            log_debug() << "Received_Value from selftest: " << received;
            if (!echoed || received != reference) {
                log_error() << "COM: Expected value " << reference << ", received value " << received;
                return false;
            }
            return true;
        } catch (const std::exception& error) {
            // An exception from the check becomes a failed check and does not reach the caller.
            log_error() << "COM: " << error.what();
            return false;
        }
    }

    // Undoes only what init_api() does again: subscriptions and offers. Finds, proxies, skeletons
    // and the reply thread stay, and m_stop_requested stays false, since it would end that thread
    // for good.
    void stop() override
    {
        TimeDrivenObservable::stop();
        log_info() << "Unsubscribe Event";
        m_client->unsubscribe_all();
        m_server->stop();
    }

private:
    // Answers every query that arrived since the last pass; a partition
    // whose queries do not come never holds up the answers to the others.
    void reply_queries()
    {
        struct Pair {
            Index query;
            Index response;
            const char* text;
        };
        // Stays empty on the java and unrecognised partitions, where the thread only sleeps until
        // it is told to end.
        std::vector<Pair> pairs;
        if (m_partition == Partition::housekeeping) {
            pairs = {{AP_HK, HK_AP, "Send response from HK to AP with value: "},
                     {JP_HK, HK_JP, "Send response from HK to JP with value: "}};
        } else if (m_partition == Partition::adaptive) {
            pairs = {{HK_AP2, AP_HK2, "Send response from AP to HK with value: "}};
        }
        while (!m_stop_requested.load()) {
            for (const auto& pair : pairs) {
                auto& slot = m_client->slot(pair.query);
                if (!slot.pending.load(std::memory_order_acquire)) {
                    // The flag goes up before the value is read. Suppose 5 is being answered when
                    // 6 arrives: its handler clears the flag again, so the next pass sends 6, at
                    // worst a second time. Read first and flagged afterwards, 6 could be lost. A
                    // slot holds one value, so of several queries between two passes the last is
                    // answered.
                    slot.pending.store(true, std::memory_order_release);
                    const auto value = slot.value.load();
                    log_debug() << pair.text << value;
                    m_server->send(pair.response, value);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Members are initialised in this order, and the constructor relies on it: the partition is
    // worked out from m_hostname, and client and server are built from m_partition.
    const std::string m_hostname;
    const Partition m_partition;
    std::shared_ptr<Client> m_client;
    std::unique_ptr<Server> m_server;
    std::atomic<bool> m_stop_requested{false};
    std::mutex m_reply_mutex;
    std::thread m_reply_thread;
};

} // namespace

// The file is read once, here, so the partition stays fixed for the life of the object, even if
// the host name changes later.
std::shared_ptr<Observable> make_com_observable(ObservableListener* listener, std::uint32_t interval_ms,
                                                std::uint32_t retry_count, const std::string& name,
                                                std::shared_ptr<SystemCallAPI> system_call,
                                                const std::string& hostname_file)
{
    auto hostname = read_hostname(hostname_file);
    return std::make_shared<COMObservable>(listener, interval_ms, retry_count, name, std::move(system_call),
                                           std::move(hostname));
}

} // namespace platwatch
