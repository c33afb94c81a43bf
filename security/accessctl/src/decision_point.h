#pragma once

// The decision point: callers queue a task and return; one worker answers
// the tasks in queue order, from the decision cache or by asking the server.
// Every task calls its callback exactly once, on the worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "identifiers.h"

namespace nx::iam {

using Decision_callback = std::function<void(unsigned int, Decision)>;

namespace fifo {

template <typename T>
class Fifo {
public:
    // False, with `item` left to the caller, once the queue is closed.
    bool push(T& item)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                return false;
            }
            m_items.push_back(std::move(item));
        }
        m_changed.notify_one();
        return true;
    }

    // Waits for an item; an empty result once the queue is closed.
    std::optional<T> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_items.empty() || m_closed; });
        if (m_closed) {
            return std::nullopt;
        }
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Lets the worker leave after the task it runs and refuses every later
    // push; what is still queued is dropped unanswered, as its callers are
    // going away with the process.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    bool m_closed = false;
};

} // namespace fifo

namespace cache {
namespace data {

using String_identifier = std::string;

struct DataItem {
    String_identifier key;
    Decision decision = Decision::denied;
    std::chrono::steady_clock::time_point stored;
};

class Data_container {
public:
    // True with the item copied out when `key` is stored.
    bool find(const String_identifier& key, DataItem& found) const;
    std::vector<DataItem>& items() { return m_items; }
    const std::vector<DataItem>& items() const { return m_items; }

private:
    std::vector<DataItem> m_items;
};

} // namespace data

namespace policy {

class Lru {
public:
    static constexpr std::size_t capacity = 128;
    // Replaces any item of `key`, drops the oldest beyond capacity, appends.
    void update(const data::String_identifier& key, Decision decision, data::Data_container& container,
                std::chrono::steady_clock::time_point now) const;
};

} // namespace policy

// The decisions of the server, each kept for `time_to_live` so that a policy
// changed on the server reaches this process without a restart.
class Cache {
public:
    explicit Cache(std::chrono::milliseconds time_to_live) : m_time_to_live(time_to_live) {}

    std::optional<Decision> find(const data::String_identifier& key);
    void store(const data::String_identifier& key, Decision decision);
    std::size_t size() const { return m_container.items().size(); }

private:
    std::chrono::milliseconds m_time_to_live;
    data::Data_container m_container;
    policy::Lru m_policy;
};

} // namespace cache

namespace task {

class Task {
public:
    virtual ~Task() = default;
    virtual void execute() = 0;
};

class Check_task final : public Task {
public:
    Check_task(Client& client, std::unique_ptr<identifier::Identifier> identifier,
               std::unique_ptr<service::Service> service, unsigned int request_id, Decision_callback callback,
               cache::Cache& cache);
    void execute() override;
    // Answers without a decision: the decision point no longer takes tasks.
    void refuse();

private:
    Client& m_client;
    std::unique_ptr<identifier::Identifier> m_identifier;
    std::unique_ptr<service::Service> m_service;
    unsigned int m_request_id;
    Decision_callback m_callback;
    cache::Cache& m_cache;
};

using Task_queue = fifo::Fifo<std::unique_ptr<Task>>;

class Task_runner {
public:
    explicit Task_runner(std::shared_ptr<Task_queue> queue) : m_queue(std::move(queue)) {}
    void run();

private:
    std::shared_ptr<Task_queue> m_queue;
};

} // namespace task

struct Decision_point_settings {
    Client_settings client = Client_settings::from_environment();
    std::chrono::milliseconds cache_time_to_live{60'000};
};

class Policy_decision_point_core {
public:
    // How long a close waits for the task that runs: the client's own
    // deadlines of one exchange (connect, answer) and a second for the
    // callback; 5 s with the defaults.
    static std::chrono::milliseconds close_wait(const Client_settings& client);

    explicit Policy_decision_point_core(Decision_point_settings settings = {});
    // Closes, then lets the worker go if it is the worker that destroys;
    // otherwise waits for it to end, as it uses what goes here.
    ~Policy_decision_point_core();
    Policy_decision_point_core(const Policy_decision_point_core&) = delete;
    Policy_decision_point_core& operator=(const Policy_decision_point_core&) = delete;

    // Queues the check; once closed, answers it at once on the caller's
    // thread with `error`, which the caller sees as a refusal.
    void check(std::unique_ptr<identifier::Identifier>&& identifier, std::unique_ptr<service::Service>&& service,
               unsigned int request_id, Decision_callback callback);

    // Refuses every later check at once and waits for the worker to finish
    // the task it runs, at most close_wait(): a callback may wait for what
    // the closing thread holds (an application lock held across exit()),
    // and the process must still end. The tasks still queued are dropped
    // unanswered. On the worker itself (exit() in a decision callback) it
    // does not wait: that thread never returns into a task. True once the
    // worker has ended. Called by one thread at a time.
    bool close();

private:
    // Declared so that the worker is joined (first in the destructor) while
    // the client and the cache still exist.
    std::chrono::milliseconds m_close_wait; // before the client takes the settings
    cache::Cache m_cache;
    Client m_client;
    std::shared_ptr<task::Task_queue> m_queue;
    std::unique_ptr<task::Task_runner> m_runner;
    // Ready once the worker thread has ended, so that a close can wait for
    // it with a bound (a join has none).
    std::future<void> m_worker_ended;
    std::thread m_worker;
};

std::string cache_key(const identifier::Identifier& identifier, const service::Service& service);

// The process's decision point, made by the first call. It is never
// destroyed: the application's other threads may still call check_policy
// while exit() runs the destructors of statics. At exit it is closed
// instead, so that those late calls are answered at once and the worker
// ends before the statics it may use go, unless its task outlasts the
// close's bound: then the process ends without waiting for it, and what
// the task uses (this point, the logger) stays.
Policy_decision_point_core& process_decision_point();

} // namespace nx::iam
