/*
 * A background thread repeatedly hands the table of streams, keyed by descriptor, to a strategy
 * that pushes out their queued bytes. The first registration starts it, and it goes on until the
 * repeater says stop. The strategies differ in how they pick streams: one tries those that are
 * open, the others ask epoll or select which are writable. One mutex guards the table; strategies
 * release it while they sleep or wait, so streams can be added and removed meanwhile.
 */
#include "send_manager.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "logging.h"

namespace nx::tls {

namespace {

// Sleeps `milliseconds` in short steps, ending early when the thread must stop.
void pause(int milliseconds, Repeater_base& repeater)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The 10 ms steps let a stop request cut the delay short; one 100 ms sleep would have to run
    // out first.
    while (repeater.should_repeat() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

void Direct_send_strategy::try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock,
                                       Repeater_base& repeater)
{
    while (true) {
        std::int64_t written = 0;
        // Each pass iterates from the start, because the table may have changed while the lock was
        // released below.
        for (auto& [fd, stream] : streams) {
            if (stream->isOpen()) {
                const std::int32_t result = stream->try_to_send();
                // Zero and negative results are left out of the sum, so a failing stream cannot
                // cancel another's progress: results of 300 and -1 give 300, and another pass
                // follows.
                if (result > 0) {
                    written += result;
                }
            }
        }
        lock.unlock();
        pause(m_delay_ms, repeater);
        lock.lock();
        // A peer that never reads keeps a queue full for ever: the stop
        // flag must still end the thread.
        if (written == 0 || !repeater.should_repeat()) {
            return;
        }
    }
}

Epoll_send_strategy::Epoll_send_strategy(Epoll_interface& epoll) : m_epoll(epoll)
{
    m_epoll_fd = m_epoll.epoll_create1(0);
    if (m_epoll_fd < 0) {
        // errno is saved first, since logging may overwrite it before the exception text is built.
        const int error = errno;
        log().LogError() << "Epoll could not be created due to errno: " << error;
        throw std::runtime_error("epoll create error: " + std::to_string(error));
    }
}

Epoll_send_strategy::~Epoll_send_strategy()
{
    ::close(m_epoll_fd);
}

void Epoll_send_strategy::add_event(int fd)
{
    epoll_event event{};
    // Edge-triggered: epoll reports a change to writable, not the lasting state, which is why
    // try_to_send keeps writing until a pass moves nothing.
    event.events = EPOLLOUT | EPOLLET;
    event.data.fd = fd;
    if (m_epoll.epoll_ctl(m_epoll_fd, EPOLL_CTL_ADD, fd, &event) < 0) {
        log().LogError() << "Event with fd: " << fd << " could not be added";
    }
}

void Epoll_send_strategy::remove_event(int fd)
{
    if (m_epoll.epoll_ctl(m_epoll_fd, EPOLL_CTL_DEL, fd, nullptr) < 0) {
        log().LogError() << "Event with fd: " << fd << " could not be deleted";
    }
}

std::vector<int> Epoll_send_strategy::create_ready_fds(int count) const
{
    std::vector<int> ready;
    for (int i = 0; i < count; ++i) {
        const auto& event = m_events[static_cast<std::size_t>(i)];
        // The comparison demands EPOLLOUT without an error or hang-up: EPOLLOUT alone passes,
        // EPOLLOUT with EPOLLHUP does not.
        if ((event.events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == EPOLLOUT) {
            log().LogDebug() << "Epoll event for fd: " << event.data.fd;
            ready.push_back(event.data.fd);
        } else {
            log().LogError() << "Epoll event error for fd: " << event.data.fd;
        }
    }
    return ready;
}

void Epoll_send_strategy::try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock,
                                      Repeater_base& repeater)
{
    // Waiting without the lock lets streams register and leave during the wait. The early returns
    // below leave it released, which run() allows for.
    lock.unlock();
    m_events.fill({});
    const int count = m_epoll.epoll_wait(m_epoll_fd, m_events.data(), static_cast<int>(m_events.size()), m_delay_ms);
    if (count < 0) {
        log().LogError() << "Epoll wait failed due to " << std::strerror(errno);
        return;
    }
    if (count == 0) {
        log().LogDebug() << "Epoll wait timeout - no epoll events available";
        return;
    }
    log().LogDebug() << "Received " << count << " epoll events";
    const auto ready = create_ready_fds(count);
    lock.lock();
    // Starts at 1 only to enter the loop. If the first pass writes 500 bytes and the second none,
    // the loop ends after the second.
    std::int64_t written = 1;
    while (written > 0 && !ready.empty() && repeater.should_repeat()) {
        written = 0;
        for (const int fd : ready) {
            // Looked up again on each pass, as a descriptor reported by epoll may have been
            // removed before the lock was retaken.
            const auto found = streams.find(fd);
            if (found != streams.end()) {
                const std::int32_t result = found->second->try_to_send();
                if (result > 0) {
                    written += result;
                }
            }
        }
    }
    lock.unlock();
}

Select_send_strategy::Select_send_strategy(Select_interface& select) : m_select(select)
{
    m_select.zero(&m_write_set);
    // Keeps a cleared set as the pattern that is_empty() compares against byte by byte.
    m_all_clear = m_write_set;
}

void Select_send_strategy::add_event(int fd)
{
    // A descriptor outside this range would make the set operation write beyond the fd_set.
    if (fd < 0 || fd >= FD_SETSIZE) {
        log().LogError() << "Event with fd: " << fd << " could not be added";
        return;
    }
    m_select.set(fd, &m_write_set);
}

void Select_send_strategy::remove_event(int fd)
{
    m_select.clr(fd, &m_write_set);
}

bool Select_send_strategy::is_empty(const fd_set& set) const
{
    return std::memcmp(&set, &m_all_clear, sizeof set) == 0;
}

void Select_send_strategy::try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock,
                                       Repeater_base& repeater)
{
    // select overwrites the set it is given, so it works on a copy, taken while the lock still
    // keeps add_event and remove_event out.
    fd_set ready = m_write_set;
    const std::size_t registered = streams.size();
    lock.unlock();
    if (is_empty(ready)) {
        return;
    }
    // Built anew for each call, because select may change the timeout on Linux.
    timeval timeout{0, m_timeout_us};
    const int count = m_select.select(FD_SETSIZE, nullptr, &ready, nullptr, &timeout);
    if (count < 0) {
        log().LogError() << "Select failed due to " << std::strerror(errno);
        return;
    }
    if (count == 0) {
        log().LogDebug() << "Select returned zero ready file descriptors";
        return;
    }
    log().LogVerbose() << "Select returned " << count << " ready file descriptors";
    // When every registered stream is writable, select returns at once, so this sleep keeps the
    // thread from spinning. With 3 streams, a count of 3 sleeps 100 ms and a count of 2 goes
    // straight on.
    if (static_cast<std::size_t>(count) == registered) {
        log().LogVerbose() << "All file descriptors ready for send";
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms));
    }
    lock.lock();
    if (!repeater.should_repeat()) {
        return;
    }
    for (const auto& [fd, stream] : streams) {
        if (m_select.is_set(fd, &ready)) {
            log().LogDebug() << "Selected fd: " << fd;
            stream->try_to_send();
        }
    }
}

Send_manager::Send_manager(std::unique_ptr<Send_strategy_base> strategy, std::unique_ptr<Repeater_base> repeater)
    : m_strategy(std::move(strategy)), m_repeater(std::move(repeater))
{
}

Send_manager::~Send_manager()
{
    stop();
}

void Send_manager::stop()
{
    // Without any registration there is no thread to join, and a thread that joined itself would
    // get an exception.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_wake.notify_all();
        // It ends within one pause (100 ms) once the repeater says stop:
        // the factory sets its flag before it stops the manager.
        m_thread.join();
    }
}

void Send_manager::add_stream(const std::shared_ptr<IO_stream_base>& stream)
{
    const int fd = stream->get_fd();
    std::unique_lock lock(m_mutex);
    // emplace leaves an existing entry untouched, so registering the same stream twice adds no
    // second event.
    const auto [entry, added] = m_streams.emplace(fd, stream);
    if (added) {
        log().LogDebug() << "Send_manager: registered stream, fd: " << fd;
        m_strategy->add_event(fd);
    } else if (entry->second != stream) {
        // The entry of a stream that was closed without removal: the number
        // now belongs to this one.
        log().LogDebug() << "Send_manager: registered stream in place of a closed one, fd: " << fd;
        entry->second = stream;
        // Closing the old descriptor also ended its epoll registration, so the reused number has
        // to be added again.
        m_strategy->add_event(fd);
    }
    // The mutex is still held here, so the new thread cannot look at the table before this
    // registration is complete.
    std::call_once(m_started, [this] { start_thread_once(); });
    m_wake.notify_one();
}

void Send_manager::remove_stream(const std::shared_ptr<IO_stream_base>& stream)
{
    const int fd = stream->get_fd();
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_streams.find(fd);
        // Only this stream's own entry: a descriptor number is reused once closed.
        if (found != m_streams.end() && found->second == stream) {
            m_streams.erase(found);
        }
        m_strategy->remove_event(fd);
    }
    log().LogDebug() << "Send_manager: removed stream, fd: " << fd;
}

void Send_manager::start_thread_once()
{
    m_thread = std::thread([this] { run(); });
}

void Send_manager::run()
{
    while (m_repeater->should_repeat()) {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(m_interval_ms);
        if (m_streams.empty()) {
            // The deadline bounds how long a stop goes unnoticed, since setting the flag does not
            // itself wake this wait.
            m_wake.wait_until(lock, deadline, [this] { return !m_streams.empty() || !m_repeater->should_repeat(); });
        }
        if (!m_streams.empty() && m_repeater->should_repeat()) {
            m_strategy->try_to_send(m_streams, lock, *m_repeater);
        }
        // The direct strategy returns with the lock held, the epoll one with it released;
        // unlocking a released lock would throw.
        if (lock.owns_lock()) {
            lock.unlock();
        }
    }
}

} // namespace nx::tls
