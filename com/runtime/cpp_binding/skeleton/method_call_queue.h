#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>

#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/caller.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"

namespace oz::com::cpp_binding {
class Port_link;
} // namespace oz::com::cpp_binding

namespace oz::com::cpp_binding::skeleton {

class Method_call_impl;

// Who made a call, kept with it while it waits and runs. While its
// dispatcher counts the calls of each consumer connection, the origin's end
// (the call ran, was withdrawn or dropped) tells the dispatcher.
class Call_origin {
public:
    Call_origin() = default;
    // `caller` may be null (nobody named one); `counter` is empty for a call
    // that is not counted.
    Call_origin(const oz::com::connector::Caller* caller, std::weak_ptr<Method_dispatcher> counter);
    ~Call_origin();

    Call_origin(Call_origin&& other) noexcept;
    Call_origin& operator=(Call_origin&& other) noexcept;
    Call_origin(const Call_origin&) = delete;
    Call_origin& operator=(const Call_origin&) = delete;

    // Null when nobody was named.
    const oz::com::connector::Caller* caller() const noexcept { return m_known ? &m_caller : nullptr; }

private:
    void leave() noexcept;

    oz::com::connector::Caller m_caller;
    bool m_known{false};
    std::weak_ptr<Method_dispatcher> m_counter;
};

// The calls of one skeleton that wait for execution: a fixed set of slots
// reused first in, first out. Calls taken out for execution free their slot.
class Method_call_queue : public std::enable_shared_from_this<Method_call_queue> {
public:
    static constexpr std::size_t capacity = 10;

    // Handler, method call id (0 while the slot is free), reply, request,
    // who made the call.
    using Slot = std::tuple<Method_dispatcher::Handler, std::uint16_t, Method_dispatcher::Reply,
                            nx::com::runtime::Serialized_payload, Call_origin>;
    // The number of the offer a call arrived in: a stop answers the calls of
    // its own offer and those before it, never those of an offer made while
    // it waited.
    using Offer = std::uint64_t;

    // The port names the trace records and must outlive every enqueue.
    explicit Method_call_queue(const Port_link& port);

    // Empty when the queue is full; the call is then answered at once with
    // 130. Must be owned by a std::shared_ptr.
    std::shared_ptr<nx::com::runtime::Method_call> enqueue_method_call(Method_dispatcher::Handler handler,
                                                                       std::uint16_t method_id,
                                                                       nx::com::runtime::Serialized_payload payload,
                                                                       Method_dispatcher::Reply reply);
    // The same, keeping `origin` with the call; left with the caller when
    // the call is not queued. The call belongs to `offer`.
    std::shared_ptr<nx::com::runtime::Method_call>
    enqueue_method_call(Method_dispatcher::Handler handler, std::uint16_t method_id,
                        nx::com::runtime::Serialized_payload payload, Method_dispatcher::Reply reply,
                        Call_origin& origin, Offer offer = 0);
    // The oldest waiting call, or a slot with an empty handler.
    Slot get_next_method_call();
    // The oldest waiting call of `offer`: the task posted for a call never
    // runs one of another offer, whose own task runs it.
    Slot get_next_method_call(Offer offer);
    // Withdraws the call if it still waits in that slot under that id.
    void invalidate_method_call(unsigned long slot_index, std::uint16_t call_id);
    // Empties the queue, handing each waiting call to `action` in arrival
    // order (after the queue's lock is released, so an action may use the
    // queue).
    void clear(const std::function<void(Slot&)>& action);
    // The same for the calls of `last` and the offers before it only.
    void clear(const std::function<void(Slot&)>& action, Offer last);
    bool empty() const;

    const Port_link& port() const noexcept { return m_port; }

private:
    // Slot indices in arrival order, within the slots' own storage: a call
    // queued or taken allocates nothing.
    class Index_ring {
    public:
        bool empty() const noexcept { return m_size == 0; }
        std::size_t size() const noexcept { return m_size; }
        unsigned long front() const noexcept { return m_items[m_head]; }
        unsigned long at(std::size_t position) const noexcept { return m_items[(m_head + position) % capacity]; }
        void push_back(unsigned long index) noexcept { m_items[(m_head + m_size++) % capacity] = index; }
        void pop_front() noexcept
        {
            m_head = (m_head + 1) % capacity;
            --m_size;
        }
        // Removes one index, keeping the order of the others; false when it
        // was not there.
        bool remove(unsigned long index) noexcept;
        void clear() noexcept { m_head = m_size = 0; }

    private:
        std::array<unsigned long, capacity> m_items{};
        std::size_t m_head{0};
        std::size_t m_size{0};
    };

    // The slot leaves the queue: its handle, if still there, learns that
    // its call can no longer be withdrawn.
    void settle_locked(unsigned long index) noexcept;
    // Takes the waiting call at `position` out of the queue.
    Slot take_locked(std::size_t position) noexcept;

    const Port_link& m_port;
    mutable std::mutex m_mutex;
    Index_ring m_free_slots;
    Index_ring m_waiting;
    std::uint16_t m_call_id_counter{0};
    std::array<Slot, capacity> m_slots;
    std::array<Offer, capacity> m_offers{};
    // The handle of each waiting call, while it lives: its destructor takes
    // it out under the lock, and so does the slot's leaving.
    std::array<Method_call_impl*, capacity> m_handles{};
};

} // namespace oz::com::cpp_binding::skeleton
