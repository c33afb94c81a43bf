#pragma once

// One thread that drains the send queues of all non-blocking streams of a
// socket factory. It runs from the first registration until the factory's
// stop flag is set.

#include <sys/epoll.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "io_stream.h"
#include "io_wrapper.h"

namespace nx::tls {

using Stream_table = std::unordered_map<int, std::shared_ptr<IO_stream_base>>;

class Repeater_base {
public:
    virtual ~Repeater_base() = default;
    virtual bool should_repeat() = 0;
};

class Until_shutdown_repeater final : public Repeater_base {
public:
    explicit Until_shutdown_repeater(const std::atomic<bool>* shutdown) : m_shutdown(shutdown) {}
    bool should_repeat() override { return !m_shutdown->load(); }

private:
    const std::atomic<bool>* m_shutdown;
};

class Send_strategy_base {
public:
    virtual ~Send_strategy_base() = default;
    virtual void add_event(int fd) = 0;
    virtual void remove_event(int fd) = 0;
    // Entered with `lock` held; may return with it held or released.
    // `repeater` ends a strategy's own loop as soon as the thread must stop.
    virtual void try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock, Repeater_base& repeater) = 0;

protected:
    int m_delay_ms = 100;
};

class Direct_send_strategy final : public Send_strategy_base {
public:
    void add_event(int) override {}
    void remove_event(int) override {}
    void try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock, Repeater_base& repeater) override;
};

class Epoll_send_strategy final : public Send_strategy_base {
public:
    explicit Epoll_send_strategy(Epoll_interface& epoll);
    ~Epoll_send_strategy() override;
    void add_event(int fd) override;
    void remove_event(int fd) override;
    void try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock, Repeater_base& repeater) override;
    std::vector<int> create_ready_fds(int count) const;

private:
    int m_epoll_fd = -1;
    std::array<epoll_event, 256> m_events{};
    Epoll_interface& m_epoll;
};

// Waits for writability with select. Only descriptors below 1024 fit its
// set: a larger one is refused at registration (logged), its stream stays
// registered but is never reported ready.
class Select_send_strategy final : public Send_strategy_base {
public:
    explicit Select_send_strategy(Select_interface& select);
    void add_event(int fd) override;
    void remove_event(int fd) override;
    void try_to_send(Stream_table& streams, std::unique_lock<std::mutex>& lock, Repeater_base& repeater) override;
    bool is_empty(const fd_set& set) const;

private:
    fd_set m_all_clear{};
    fd_set m_write_set{};
    long m_timeout_us = 100000;
    Select_interface& m_select;
};

class Send_manager_base {
public:
    virtual void add_stream(const std::shared_ptr<IO_stream_base>& stream) = 0;
    virtual void remove_stream(const std::shared_ptr<IO_stream_base>& stream) = 0;
    virtual ~Send_manager_base() = default;
};

class Send_manager final : public Send_manager_base {
public:
    Send_manager(std::unique_ptr<Send_strategy_base> strategy, std::unique_ptr<Repeater_base> repeater);
    ~Send_manager() override;

    void add_stream(const std::shared_ptr<IO_stream_base>& stream) override;
    void remove_stream(const std::shared_ptr<IO_stream_base>& stream) override;
    // Ends the thread once the repeater says stop; sessions may keep the
    // manager alive longer, but its thread never outlives the stop flag.
    void stop();

private:
    void start_thread_once();
    void run();

    int m_interval_ms = 100;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::once_flag m_started;
    std::unique_ptr<Send_strategy_base> m_strategy;
    std::unique_ptr<Repeater_base> m_repeater;
    Stream_table m_streams;
};

} // namespace nx::tls
