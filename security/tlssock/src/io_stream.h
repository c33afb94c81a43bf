#pragma once

// The library's byte stream over one descriptor, which it owns. Sending
// keeps a queue of messages: in blocking mode a send goes out whole before
// it returns; in non-blocking mode what the socket does not take at once
// waits in the queue for the send manager's thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "io_wrapper.h"
#include "qzg/tls/tls_api.h"

namespace nx::tls {

class IO_stream_base : public qzg::tls::IOStream {
public:
    // One send attempt for the oldest queued message: its length (also when
    // it stays queued because the socket would block), 0 when nothing is
    // queued, -1 on another error.
    virtual std::int32_t try_to_send() = 0;
    virtual std::int32_t get_fd() const = 0;
    virtual qzg::tls::TLSReturnCodes set_blocking(bool blocking) = 0;
    virtual bool is_blocking() const = 0;
    // True while the queue of a non-blocking stream holds as much as it may:
    // the owner then refuses new data before it makes records of it.
    virtual bool send_queue_full() const { return false; }
};

class IO_stream_impl final : public IO_stream_base {
public:
    class Send_strategy_base {
    public:
        Send_strategy_base(int fd, std::shared_ptr<IO_interface> io) : m_fd(fd), m_io(std::move(io)) {}
        virtual ~Send_strategy_base() = default;
        virtual std::int32_t send(const std::uint8_t* data, std::uint32_t length) = 0;
        virtual std::int32_t try_to_send() = 0;
        virtual bool is_blocking() const = 0;
        virtual std::uint64_t queued_bytes();

        std::deque<std::vector<std::uint8_t>> take_queue();
        void give_queue(std::deque<std::vector<std::uint8_t>> queue);

    protected:
        void add_to_queue(const std::uint8_t* data, std::uint32_t length);
        // One attempt for the front message: its full length when it went
        // out, the count sent when only part went out, 0 when the queue is
        // empty, -1 on an error (errno kept; the message stays queued).
        std::int64_t try_to_send_impl();

        int m_fd;
        std::shared_ptr<IO_interface> m_io;
        std::deque<std::vector<std::uint8_t>> m_queue;
    };

    class Blocking_send_strategy;
    class Non_blocking_send_strategy;

    static std::shared_ptr<IO_stream_impl> create(int fd, std::shared_ptr<IO_interface> io);

    IO_stream_impl(int fd, std::shared_ptr<IO_interface> io);
    ~IO_stream_impl() override;

    std::int32_t receive(std::uint8_t* buffer, std::uint32_t length) override;
    std::int32_t send(const std::uint8_t* data, std::uint32_t length) override;
    void close() override;
    bool isOpen() const override;
    bool isClosed() const override { return !isOpen(); }
    std::int32_t try_to_send() override;
    std::int32_t get_fd() const override;
    qzg::tls::TLSReturnCodes set_blocking(bool blocking) override;
    bool is_blocking() const override;
    bool send_queue_full() const override;

    // What a peer that stops reading may make a non-blocking stream keep.
    static constexpr std::uint64_t send_queue_limit = 16U << 20U;

private:
    std::shared_ptr<IO_interface> m_io;
    Socket_wrapper m_socket;
    // Guards the strategy pointer and the descriptor against the send
    // manager's thread, which sends while the application switches modes.
    mutable std::mutex m_mutex;
    std::unique_ptr<Send_strategy_base> m_strategy;
};

} // namespace nx::tls
