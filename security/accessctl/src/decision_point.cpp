/*
 * Answers access checks on one worker thread, from a cache of recent decisions or by asking the
 * server through Client. check wraps a request into a Check_task and queues it; the worker pops
 * it, looks up its key, asks the server on a miss, stores a real decision and calls back. Cache
 * and client have no lock, as the worker alone uses them once it runs. Closing shuts the queue
 * first and then waits for the worker, which is what lets the destructor free what the tasks refer
 * to.
 */
#include "decision_point.h"

#include <algorithm>

namespace nx::iam {

namespace {
constexpr const char* library_version = "1.2.19";

const char* decision_text(Decision decision)
{
    return decision == Decision::allowed ? "allowed" : "denied";
}
} // namespace

std::string cache_key(const identifier::Identifier& identifier, const service::Service& service)
{
    // Requests with equal text share one cached decision, so whatever the server's decision
    // depends on must show up in one of the two strings.
    return identifier.to_string() + "_" + service.to_string("_");
}

namespace cache {

bool data::Data_container::find(const String_identifier& key, DataItem& found) const
{
    // A linear scan is enough for the at most 128 items that Lru::update leaves. On a miss found
    // stays untouched.
    const auto item = std::find_if(m_items.begin(), m_items.end(), [&](const DataItem& i) { return i.key == key; });
    if (item == m_items.end()) {
        return false;
    }
    found = *item;
    return true;
}

void policy::Lru::update(const data::String_identifier& key, Decision decision, data::Data_container& container,
                         std::chrono::steady_clock::time_point now) const
{
    auto& items = container.items();
    // Removing the old item first moves a renewed key to the end and keeps it from pushing out
    // another key when the container is full.
    std::erase_if(items, [&](const data::DataItem& item) { return item.key == key; });
    // Makes room for the push below: of 128 items one goes, leaving 127, and the push restores
    // 128. The front is the item stored longest ago; being found does not move an item, so a much
    // used one is dropped just the same.
    while (items.size() > capacity - 1) {
        items.erase(items.begin());
    }
    items.push_back({key, decision, now});
}

std::optional<Decision> Cache::find(const data::String_identifier& key)
{
    data::DataItem item;
    if (!m_container.find(key, item)) {
        return std::nullopt;
    }
    // An item is expired once its age equals the time to live, so a time to live of zero gives no
    // hits. The steady clock keeps changes of the system time out of this.
    if (std::chrono::steady_clock::now() - item.stored >= m_time_to_live) {
        std::erase_if(m_container.items(), [&](const data::DataItem& i) { return i.key == key; });
        return std::nullopt;
    }
    return item.decision;
}

void Cache::store(const data::String_identifier& key, Decision decision)
{
    m_policy.update(key, decision, m_container, std::chrono::steady_clock::now());
}

} // namespace cache

namespace task {

// Client and cache are held by reference and must outlive the task; identifier, service and
// callback belong to it.
Check_task::Check_task(Client& client, std::unique_ptr<identifier::Identifier> identifier,
                       std::unique_ptr<service::Service> service, unsigned int request_id, Decision_callback callback,
                       cache::Cache& cache)
    : m_client(client),
      m_identifier(std::move(identifier)),
      m_service(std::move(service)),
      m_request_id(request_id),
      m_callback(std::move(callback)),
      m_cache(cache)
{
}

void Check_task::execute()
{
    auto& log = Plugin_log::get_instance();
    Decision decision = Decision::error;
    try {
        // The key must be built before send_request, which takes both objects away and leaves the
        // members null.
        const std::string key = cache_key(*m_identifier, *m_service);
        if (const auto cached = m_cache.find(key)) {
            decision = *cached;
            log.LogInfo() << "Check_task::execute: " << decision_text(decision)
                          << " decision found in cache for request: " << m_request_id;
        } else if (!m_client.send_request(std::move(m_identifier), std::move(m_service))) {
            // The request could not be built or written. The denial is passed on but not stored,
            // so the same check asks again next time.
            decision = Decision::denied;
        } else {
            decision = m_client.get_response();
            if (decision == Decision::error) {
                log.LogInfo() << "Check_task::execute: error received for request: " << m_request_id
                              << ". Returning denied decision";
            } else {
                // Errors do not get here, so a server that is down for a moment leaves no trace in
                // the cache.
                m_cache.store(key, decision);
                log.LogInfo() << "Check_task::execute: " << decision_text(decision)
                              << " decision received for request: " << m_request_id;
            }
        }
    } catch (const std::exception& error) {
        // The worker must survive; the caller still gets its one answer.
        log.LogError() << "Check_task::execute: " << error.what();
        decision = Decision::error;
    }
    // Kept apart from the block above: a throw from the callback inside that block would be taken
    // for a failed check and lead to a second answer.
    try {
        m_callback(m_request_id, decision);
    } catch (...) {
        log.LogError() << "Check_task::execute: the decision callback threw for request: " << m_request_id;
    }
}

void Check_task::refuse()
{
    try {
        m_callback(m_request_id, Decision::error);
    } catch (...) {
        Plugin_log::get_instance().LogError()
            << "Check_task::refuse: the decision callback threw for request: " << m_request_id;
    }
}

void Task_runner::run()
{
    // Each task is destroyed at the end of its round, so what its callback captured is released
    // before the worker waits again.
    while (auto task = m_queue->pop()) {
        (*task)->execute();
    }
}

} // namespace task

Policy_decision_point_core::Policy_decision_point_core(Decision_point_settings settings)
    : m_close_wait(close_wait(settings.client)),
      m_cache(settings.cache_time_to_live),
      m_client(std::move(settings.client)),
      m_queue(std::make_shared<task::Task_queue>()),
      m_runner(std::make_unique<task::Task_runner>(m_queue))
{
    Plugin_log::get_instance().LogInfo()
        << "Policy_decision_point_core::Policy_decision_point_core(): telm1_iam client library. Version: "
        << library_version;
    std::promise<void> ended;
    m_worker_ended = ended.get_future();
    // Started last, when the members the tasks use exist. The runner is copied and shares
    // ownership of the queue, so a worker detached by the destructor can still find the queue
    // closed and leave its loop.
    m_worker = std::thread([runner = *m_runner, ended = std::move(ended)]() mutable {
        runner.run();
        // The future becomes ready when the thread is exiting, not merely when run returns, so the
        // join that follows a successful wait in close is short.
        ended.set_value_at_thread_exit();
    });
}

Policy_decision_point_core::~Policy_decision_point_core()
{
    if (close() || !m_worker.joinable()) {
        return;
    }
    if (m_worker.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself, and destroying a joinable std::thread would end the
        // process.
        m_worker.detach(); // destroyed on the worker itself
        return;
    }
    // The client and the cache go with this object and the task in flight
    // uses them: only an owner that is not the process (whose point is
    // never destroyed) gets here, and its callback must not wait for it.
    m_worker.join();
}

std::chrono::milliseconds Policy_decision_point_core::close_wait(const Client_settings& client)
{
    // With both timeouts at 200 ms this gives 1400 ms.
    return client.connect_timeout + client.response_timeout + std::chrono::seconds(1);
}

bool Policy_decision_point_core::close()
{
    // Comes before any wait: an idle worker sits in pop and wakes only for an item or for this.
    m_queue->close();
    if (!m_worker.joinable()) {
        // An earlier close or the destructor has already joined the worker, so closing again does
        // no harm.
        return true;
    }
    if (m_worker.get_id() == std::this_thread::get_id()) {
        return false;
    }
    // Bounded: the task's exchange with the server keeps the client's
    // deadlines, but its callback is the application's.
    if (m_worker_ended.wait_for(m_close_wait) != std::future_status::ready) {
        Plugin_log::get_instance().LogWarn()
            << "Policy_decision_point_core::close: the running task has not ended within " << m_close_wait.count()
            << " ms; going on without it";
        return false;
    }
    m_worker.join(); // it has ended
    return true;
}

void Policy_decision_point_core::check(std::unique_ptr<identifier::Identifier>&& identifier,
                                       std::unique_ptr<service::Service>&& service, unsigned int request_id,
                                       Decision_callback callback)
{
    auto made = std::make_unique<task::Check_task>(m_client, std::move(identifier), std::move(service), request_id,
                                                   std::move(callback), m_cache);
    // Taken before the move because refuse is not part of Task. It may be used only if push fails
    // and leaves the task here; after a successful push the worker may already have destroyed it.
    task::Check_task& made_task = *made;
    std::unique_ptr<task::Task> queued = std::move(made);
    if (!m_queue->push(queued)) { // still ours
        Plugin_log::get_instance().LogInfo() << "Policy_decision_point_core::check: the process is ending, request "
                                             << request_id << " is refused";
        made_task.refuse();
    }
}

namespace {

// Closes the decision point when exit() runs the destructors of statics:
// the exit waits for a task in flight at most close_wait(), then goes on.
struct Closer {
    Policy_decision_point_core* point;
    // The result is dropped: if the task outlasts the bound, the point stays allocated and the
    // exit goes on.
    ~Closer() { point->close(); }
};

} // namespace

Policy_decision_point_core& process_decision_point()
{
    // A static pointer, not an object: a heap object reachable from a
    // static is still in use at exit, not a leak, to the leak checker too.
    static Policy_decision_point_core* const point = new Policy_decision_point_core();
    // Built once, on the first call, after the point it closes. Statics are destroyed in reverse
    // order, so the close runs before the destructors of statics completed earlier.
    static const Closer closer{point};
    return *point;
}

} // namespace nx::iam
