#include "reaction_handler.h"

#include <algorithm>
#include <exception>

#include "log.h"

namespace platwatch {

std::shared_ptr<ReactionHandlerImpl> ReactionHandlerImpl::create(const std::shared_ptr<ConfigHandlerBase>& config)
{
    auto handler = std::make_shared<ReactionHandlerImpl>(make_job_queue());
    handler->m_observable_reactions = config->create_observable_reaction_map(*handler);
    log_info() << "Created " << static_cast<std::uint64_t>(handler->m_observable_reactions.size())
               << " observables from config file";
    return handler;
}

void ReactionHandlerImpl::start_monitoring()
{
    std::lock_guard monitoring_lock(m_monitoring_mutex);
    start_locked();
}

void ReactionHandlerImpl::start_locked()
{
    if (m_monitoring) {
        return;
    }
    m_monitoring = true;
    // One observable that cannot start (its skeleton or find throws) must
    // not leave the ones after it stopped, nor keep "kOn" unacknowledged.
    for (const auto& [observable, reaction] : m_observable_reactions) {
        try {
            observable->start();
        } catch (const std::exception& error) {
            log_error() << "An observable did not start: " << error.what();
        }
    }
}

void ReactionHandlerImpl::stop_monitoring()
{
    std::lock_guard monitoring_lock(m_monitoring_mutex);
    if (!m_monitoring) {
        return;
    }
    m_monitoring = false;
    for (const auto& [observable, reaction] : m_observable_reactions) {
        observable->stop();
    }
}

void ReactionHandlerImpl::start_monitoring_unless_shutting_down()
{
    // From the look at the flag to the start under the monitoring mutex: a
    // "kPrepSD" that comes in between then stops what this starts, instead
    // of finding nothing to stop and being overtaken by the start.
    std::lock_guard monitoring_lock(m_monitoring_mutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_fast_shutdown) {
            log_info() << "A fast shutdown is being prepared: monitoring starts at kOn";
            return;
        }
    }
    start_locked();
}

void ReactionHandlerImpl::on_observable_state(Observable& observable, const std::string& name, bool alive)
{
    if (alive) {
        log_info() << "Process " << name << " is alive again!";
        return;
    }
    std::shared_ptr<Reaction> reaction;
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_disabled_processes.begin(), m_disabled_processes.end(), name) != m_disabled_processes.end()) {
            log_info() << "Process " << name << " died but is ignored!";
            return;
        }
        const auto found = std::find_if(m_observable_reactions.begin(), m_observable_reactions.end(),
                                        [&](const auto& entry) { return entry.first.get() == &observable; });
        if (found == m_observable_reactions.end()) {
            log_error() << "Did not find a reaction for observable! Internal error!";
            return;
        }
        if (m_fast_shutdown) {
            log_info() << "Process " << name << " just died! Queuing reaction for later execution.";
            m_job_queue->push(std::make_shared<ReactionJob>(found->second, name));
            return;
        }
        reaction = found->second;
    }
    log_info() << "Process " << name << " just died! Executing reaction right now.";
    reaction->execute(name);
}

void ReactionHandlerImpl::on_fast_shutdown(bool active)
{
    log_info() << "Received fast shutdown state " << active;
    const auto count = static_cast<std::uint64_t>(m_observable_reactions.size());
    if (active) {
        {
            std::lock_guard lock(m_mutex);
            m_fast_shutdown = true;
        }
        log_info() << "Notifying " << count << " observables to shut down";
        // Without the lock: stopping waits for the observables' timer
        // threads, which may be waiting for it in on_observable_state.
        stop_monitoring();
        return;
    }
    // The held-back reactions run one by one outside the lock (a restart
    // takes its time); the flag stays set until the queue is empty, so a
    // death reported meanwhile still waits its turn.
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_job_queue->empty()) {
                m_fast_shutdown = false;
                break;
            }
            job = m_job_queue->front();
            m_job_queue->pop();
        }
        try {
            job->execute();
        } catch (const std::exception& error) {
            // The jobs behind it still run and the flag still clears.
            log_error() << "Deferred reaction failed: " << error.what();
        }
    }
    log_info() << "Notifying " << count << " observables to start up";
    start_monitoring();
}

void ReactionHandlerImpl::enable_process(const std::string& name, bool enable)
{
    log_info() << "EnableProcessReaction: " << name << ", " << enable;
    std::lock_guard lock(m_mutex);
    const auto found = std::find(m_disabled_processes.begin(), m_disabled_processes.end(), name);
    if (found == m_disabled_processes.end() && !enable) {
        m_disabled_processes.push_back(name);
    } else if (found != m_disabled_processes.end() && enable) {
        m_disabled_processes.erase(found);
    }
}

} // namespace platwatch
