#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <string_view>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace oz::plk::log {

// A message's text as words, each followed by one blank.
struct Words {
    std::span<const std::string_view> words;

    std::size_t size() const
    {
        std::size_t size = 0;
        for (const std::string_view word : words) {
            size += word.size() + 1;
        }
        return size;
    }
    // Writes the text at `out`, which has room for size() characters.
    void copy_to(char* out) const;
    std::string joined() const;
};

// One message waiting for the writer: its context, level, the moment it was
// logged and its text.
struct Queued_line {
    const ara::log::Logger* logger = nullptr;
    ara::log::LogLevel level = ara::log::LogLevel::kOff;
    std::chrono::system_clock::time_point stamp;
    // The text, NUL-terminated: in `m_inline` when it fits, else in
    // `m_long` (which may still hold an older long text while the inline
    // one is current).
    std::string_view text() const
    {
        return m_size <= k_inline_size ? std::string_view(m_inline, m_size) : std::string_view(m_long);
    }

    void set_text(std::string_view text);
    void set_text(const Words& text);

    static constexpr std::size_t k_inline_size = 175;

private:
    std::uint32_t m_size = 0;
    char m_inline[k_inline_size + 1] = {};
    std::string m_long;
};

// A bounded queue of lines from any number of threads to one reader, without
// a lock: a logging thread claims a slot with one compare-and-swap, fills it
// and publishes it; when every slot is taken the line is refused at once,
// never waited for. The reader takes lines in the order their slots were
// claimed, so each thread's lines stay in the order it logged them.
class Line_queue {
public:
    explicit Line_queue(std::size_t capacity); // a power of two
    Line_queue(const Line_queue&) = delete;
    Line_queue& operator=(const Line_queue&) = delete;

    // Before any push: the reader makes the process pass a full barrier
    // before its last look ahead of a sleep, so that a push need not order
    // its publication before what it reads next. Off until then.
    void publish_without_barrier() { m_light_publish.store(true, std::memory_order_relaxed); }

    // Any thread. False when the queue is full.
    bool push(const ara::log::Logger& logger, ara::log::LogLevel level, std::chrono::system_clock::time_point stamp,
              std::string_view text);
    bool push(const ara::log::Logger& logger, ara::log::LogLevel level, std::chrono::system_clock::time_point stamp,
              const Words& text);

    // The reader only: the next published line, or null when there is none
    // yet (the next slot may still be being filled). `pop` releases it.
    Queued_line* front();
    void pop();

    // Slots claimed so far, and slots the reader has released: a line whose
    // claim came before `claimed()` was read once `released()` reaches it.
    std::uint64_t claimed() const { return m_tail.load(std::memory_order_seq_cst); }
    std::uint64_t released() const { return m_head.load(std::memory_order_seq_cst); }
    std::size_t capacity() const { return m_mask + 1; }

    // The reader only, with no other thread left to touch the queue (the
    // child of a fork): forgets every line.
    void forget_all();

private:
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> sequence;
        Queued_line line;
    };

    template <typename Text>
    bool push_text(const ara::log::Logger& logger, ara::log::LogLevel level,
                   std::chrono::system_clock::time_point stamp, const Text& text);

    const std::size_t m_mask;
    std::unique_ptr<Slot[]> m_slots;
    std::atomic<bool> m_light_publish{false};
    alignas(64) std::atomic<std::uint64_t> m_tail{0}; // next slot to claim
    alignas(64) std::atomic<std::uint64_t> m_head{0}; // next slot to read
};

} // namespace oz::plk::log
