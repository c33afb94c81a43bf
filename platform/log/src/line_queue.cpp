#include "line_queue.h"

#include <atomic>
#include <cstring>

namespace oz::plk::log {

void Queued_line::set_text(std::string_view text)
{
    m_size = static_cast<std::uint32_t>(text.size());
    if (text.size() <= k_inline_size) {
        std::memcpy(m_inline, text.data(), text.size());
        m_inline[text.size()] = '\0';
        // The size says which text holds the line, so an earlier long
        // text is left as it is: clearing it would write the slot's last
        // cache line for every short line too.
    } else {
        // Beyond 4 GiB the size would not fit: such a text is cut, as no
        // sink would take it whole anyway.
        m_long.assign(text.substr(0, UINT32_MAX));
        m_size = static_cast<std::uint32_t>(m_long.size());
    }
}

void Words::copy_to(char* out) const
{
    for (const std::string_view word : words) {
        std::memcpy(out, word.data(), word.size());
        out += word.size();
        *out++ = ' ';
    }
}

std::string Words::joined() const
{
    std::string text(size(), '\0');
    copy_to(text.data());
    return text;
}

void Queued_line::set_text(const Words& text)
{
    const std::size_t size = text.size();
    if (size <= k_inline_size) {
        m_size = static_cast<std::uint32_t>(size);
        text.copy_to(m_inline);
        m_inline[size] = '\0';
    } else {
        set_text(text.joined());
    }
}

Line_queue::Line_queue(std::size_t capacity) : m_mask(capacity - 1), m_slots(new Slot[capacity])
{
    for (std::size_t i = 0; i < capacity; ++i) {
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
}

template <typename Text>
bool Line_queue::push_text(const ara::log::Logger& logger, ara::log::LogLevel level,
                           std::chrono::system_clock::time_point stamp, const Text& text)
{
    std::uint64_t position = m_tail.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        slot = &m_slots[position & m_mask];
        const std::uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
        const auto difference = static_cast<std::int64_t>(sequence - position);
        if (difference == 0) {
            if (m_tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                break;
            }
        } else if (difference < 0) {
            return false; // the reader has not released this slot: full
        } else {
            position = m_tail.load(std::memory_order_relaxed);
        }
    }
    slot->line.logger = &logger;
    slot->line.level = level;
    slot->line.stamp = stamp;
    slot->line.set_text(text);
    // Either the writer's look at the queue before it sleeps sees this line
    // or the pusher sees it asleep. A sequentially consistent store gives
    // that on its own, but it waits until the line's bytes have reached the
    // cache, which the reader last held: a cost of every line. With the
    // writer's process-wide barrier before that look, a release is enough.
    if (m_light_publish.load(std::memory_order_relaxed)) {
        slot->sequence.store(position + 1, std::memory_order_release);
        // The barrier orders the processor, not the compiler: the caller's
        // look at the writer's state must not move ahead of this store.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        slot->sequence.store(position + 1, std::memory_order_seq_cst);
    }
    return true;
}

bool Line_queue::push(const ara::log::Logger& logger, ara::log::LogLevel level,
                      std::chrono::system_clock::time_point stamp, std::string_view text)
{
    return push_text(logger, level, stamp, text);
}

bool Line_queue::push(const ara::log::Logger& logger, ara::log::LogLevel level,
                      std::chrono::system_clock::time_point stamp, const Words& text)
{
    return push_text(logger, level, stamp, text);
}

Queued_line* Line_queue::front()
{
    const std::uint64_t position = m_head.load(std::memory_order_relaxed);
    Slot& slot = m_slots[position & m_mask];
    if (slot.sequence.load(std::memory_order_seq_cst) != position + 1) {
        return nullptr;
    }
    return &slot.line;
}

void Line_queue::pop()
{
    const std::uint64_t position = m_head.load(std::memory_order_relaxed);
    m_slots[position & m_mask].sequence.store(position + m_mask + 1, std::memory_order_release);
    m_head.store(position + 1, std::memory_order_seq_cst);
}

void Line_queue::forget_all()
{
    const std::size_t capacity = m_mask + 1;
    for (std::size_t i = 0; i < capacity; ++i) {
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    m_tail.store(0, std::memory_order_relaxed);
    m_head.store(0, std::memory_order_relaxed);
}

} // namespace oz::plk::log
