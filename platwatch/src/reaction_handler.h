#pragma once

// Owns the observables and decides what happens when one reports its
// service dead: the configured reaction at once, or, while a fast shutdown
// is being prepared, later, in report order, once it is called off.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job_queue.h"
#include "observable.h"
#include "reactions.h"

namespace platwatch {

class FastShutDownListener {
public:
    virtual ~FastShutDownListener() = default;
    virtual void on_fast_shutdown(bool active) = 0;
};

class ReactionHandler : public FastShutDownListener {
public:
    virtual void start_monitoring() = 0;
    virtual void stop_monitoring() = 0;
};

class EnableProcessListener {
public:
    virtual ~EnableProcessListener() = default;
    virtual void enable_process(const std::string& name, bool enable) = 0;
};

using ObservableReactionMap = std::map<std::shared_ptr<Observable>, std::shared_ptr<Reaction>>;

class ConfigHandlerBase {
public:
    virtual ObservableReactionMap create_observable_reaction_map(ObservableListener& listener) = 0;
    virtual ~ConfigHandlerBase() = default;
};

class ReactionJob final : public Job {
public:
    ReactionJob(std::shared_ptr<Reaction> reaction, std::string name)
        : m_reaction(std::move(reaction)), m_name(std::move(name))
    {}
    void execute() override { m_reaction->execute(m_name); }

private:
    std::shared_ptr<Reaction> m_reaction;
    std::string m_name;
};

class ReactionHandlerImpl final : public ReactionHandler, public ObservableListener, public EnableProcessListener {
public:
    static std::shared_ptr<ReactionHandlerImpl> create(const std::shared_ptr<ConfigHandlerBase>& config);

    explicit ReactionHandlerImpl(std::shared_ptr<JobQueue> job_queue) : m_job_queue(std::move(job_queue)) {}

    // Both do nothing when monitoring already runs, or does not.
    void start_monitoring() override;
    void stop_monitoring() override;
    // At start-up, once the handler listens for fast shutdowns: while one is
    // being prepared, monitoring waits for "kOn".
    void start_monitoring_unless_shutting_down();
    void on_fast_shutdown(bool active) override;
    void on_observable_state(Observable& observable, const std::string& name, bool alive) override;
    void enable_process(const std::string& name, bool enable) override;

    std::size_t observable_count() const { return m_observable_reactions.size(); }
    const ObservableReactionMap& observable_reactions() const { return m_observable_reactions; }

private:
    void start_locked(); // m_monitoring_mutex held

    std::mutex m_mutex;
    // True from a fast-shutdown notice until the reactions it held back have
    // all run, so that a death reported meanwhile queues behind them.
    bool m_fast_shutdown = false;
    std::shared_ptr<JobQueue> m_job_queue;
    // Serialises starting and stopping, which the state-management thread
    // and the main thread may do at once; never taken by a timer thread.
    // Taken before m_mutex.
    std::mutex m_monitoring_mutex;
    bool m_monitoring = false;
    ObservableReactionMap m_observable_reactions;
    std::vector<std::string> m_disabled_processes;
};

} // namespace platwatch
