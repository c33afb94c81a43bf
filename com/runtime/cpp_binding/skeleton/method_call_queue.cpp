/*
 * Holds the waiting calls of a skeleton in ten slots and hands them out for execution, withdrawal
 * or clearing. Each slot index is in exactly one of two rings, free or waiting; enqueueing moves
 * it to waiting, and taking or withdrawing the call moves it back. One mutex guards the rings,
 * slots, offers and handles. Slots are moved out under that lock, while handlers, replies and
 * clear actions run without it. A Call_origin travels with each call and reports its end to the
 * dispatcher once.
 */
#include "method_call_queue.h"

#include <limits>
#include <utility>
#include <vector>

#include "method_call_impl.h"
#include "nx/com/recycling_allocator.h"
#include "oz/com/cpp_binding/port_link.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/log/trace_records.h"

namespace oz::com::cpp_binding::skeleton {

namespace {

constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t level_debug = 5;
constexpr std::uint8_t reply_code_queue_full = 0x82;

// The empty payload of the queue-full answer. Should the runtime's buffers be
// out of reach, a plain empty buffer serves: the caller must get its answer.
nx::com::runtime::Serialized_payload empty_reply_payload()
{
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    try {
        buffer = get_shared_payload(0);
    } catch (...) {
        buffer = std::make_shared<std::vector<std::uint8_t>>();
    }
    return nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                                nx::com::runtime::Payload_view(std::move(buffer))};
}

} // namespace

// The caller is copied, so the pointer need not stay valid while the call waits.
Call_origin::Call_origin(const oz::com::connector::Caller* caller, std::weak_ptr<Method_dispatcher> counter)
    : m_known(caller != nullptr), m_counter(std::move(counter))
{
    if (caller != nullptr) {
        m_caller = *caller;
    }
}

Call_origin::~Call_origin() { leave(); }

Call_origin::Call_origin(Call_origin&& other) noexcept
    : m_caller(other.m_caller), m_known(other.m_known), m_counter(std::move(other.m_counter))
{
    // The source's destructor also runs leave(), and one call must be reported as ended only once.
    other.m_counter.reset();
}

Call_origin& Call_origin::operator=(Call_origin&& other) noexcept
{
    if (this != &other) {
        // The call held so far ends here, and must be reported before m_caller is overwritten,
        // because leave() reads the connection from it.
        leave();
        m_caller = other.m_caller;
        m_known = other.m_known;
        m_counter = std::move(other.m_counter);
        other.m_counter.reset();
    }
    return *this;
}

void Call_origin::leave() noexcept
{
    // The counter is emptied first, so a second leave() does nothing. If the dispatcher is already
    // gone, lock() yields null and nobody is told.
    const auto counter = std::exchange(m_counter, {}).lock();
    if (counter) {
        counter->call_left(m_caller.connection);
    }
}

// Compacts the ring in place. Writing never gets ahead of reading, so no unread item is lost:
// removing 7 from 4, 7, 2 writes 4 at offset 0 and 2 at offset 1, and the size becomes 2.
bool Method_call_queue::Index_ring::remove(unsigned long index) noexcept
{
    std::size_t kept = 0;
    for (std::size_t position = 0; position < m_size; ++position) {
        const unsigned long item = at(position);
        if (item != index) {
            m_items[(m_head + kept++) % capacity] = item;
        }
    }
    const bool removed = kept != m_size;
    m_size = kept;
    return removed;
}

Method_call_queue::Method_call_queue(const Port_link& port) : m_port(port)
{
    // All slots start out free, and both rings have room for every index, so a push can never
    // overwrite an entry.
    for (unsigned long index = 0; index < capacity; ++index) {
        m_free_slots.push_back(index);
    }
}

std::shared_ptr<nx::com::runtime::Method_call>
Method_call_queue::enqueue_method_call(Method_dispatcher::Handler handler, std::uint16_t method_id,
                                       nx::com::runtime::Serialized_payload payload, Method_dispatcher::Reply reply)
{
    // Names no caller and no counter, so its end is reported to nobody. The call gets offer 0,
    // which every clear() includes.
    Call_origin nobody;
    return enqueue_method_call(std::move(handler), method_id, std::move(payload), std::move(reply), nobody);
}

std::shared_ptr<nx::com::runtime::Method_call>
Method_call_queue::enqueue_method_call(Method_dispatcher::Handler handler, std::uint16_t method_id,
                                       nx::com::runtime::Serialized_payload payload, Method_dispatcher::Reply reply,
                                       Call_origin& origin, Offer offer)
{
    const auto& info = m_port.get_service_info();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_free_slots.empty()) {
        // Released before logging and replying: the reply is foreign code that may come back to
        // this queue, and the mutex is not recursive.
        lock.unlock();
        m_port.get_logger().log_incident(
            level_error,
            log::record::Method_call_request_err{info.service_id, info.instance_id, method_id, reply_code_queue_full});
        if (reply) {
            reply(reply_code_queue_full, empty_reply_payload());
        }
        return {};
    }

    // Call ids run 1 to 65535; 0 marks a free slot.
    std::uint16_t call_id = m_call_id_counter;
    if (call_id == 0) {
        call_id = 1;
    }
    // After 65535 the sum 65536 is cut to 0, which the next call turns into 1. The counter also
    // starts at 0, so the first id is 1.
    m_call_id_counter = static_cast<std::uint16_t>(call_id + 1);

    m_port.get_logger().log_incident(
        level_debug, log::record::Method_call_request_rx{info.service_id, info.instance_id, method_id, call_id});

    // Built before the slot is taken: should it fail, the queue is unchanged.
    auto call = nx::com::make_recycled<Method_call_impl>(weak_from_this(), m_free_slots.front(), call_id);
    const unsigned long index = m_free_slots.front();
    m_waiting.push_back(index);
    m_free_slots.pop_front();
    // The origin is moved from only here, so a call rejected above leaves it with the caller.
    m_slots[index] = Slot{std::move(handler), call_id, std::move(reply), std::move(payload), std::move(origin)};
    m_offers[index] = offer;
    // A plain pointer that owns nothing. It is cleared under the lock before the handle is gone.
    m_handles[index] = call.get();
    return call;
}

Method_call_queue::Slot Method_call_queue::get_next_method_call()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiting.empty()) {
        return Slot{};
    }
    return take_locked(0);
}

Method_call_queue::Slot Method_call_queue::get_next_method_call(Offer offer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches from the oldest call on and leaves calls of other offers in their places.
    for (std::size_t position = 0; position < m_waiting.size(); ++position) {
        if (m_offers[m_waiting.at(position)] == offer) {
            return take_locked(position);
        }
    }
    return Slot{};
}

Method_call_queue::Slot Method_call_queue::take_locked(std::size_t position) noexcept
{
    const unsigned long index = m_waiting.at(position);
    if (position == 0) {
        m_waiting.pop_front();
    } else {
        m_waiting.remove(index);
    }
    m_free_slots.push_back(index);
    settle_locked(index);
    Slot next = std::move(m_slots[index]);
    // Moving a tuple leaves the number in it unchanged. Without this reset the old id would stay
    // in the free slot, and a late withdrawal could still match it.
    m_slots[index] = Slot{};
    return next;
}

void Method_call_queue::invalidate_method_call(unsigned long slot_index, std::uint16_t call_id)
{
    Slot withdrawn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The slot must still hold this very call: once it ran, was cleared
        // or withdrawn its id is 0, and a later call that reuses the id after
        // the counter wrapped sits in another slot or under another id.
        if (call_id == 0 || slot_index >= capacity || std::get<1>(m_slots[slot_index]) != call_id) {
            return;
        }
        // Waiting calls are the only ones with a nonzero id, so the index goes back to the free
        // ring once.
        if (m_waiting.remove(slot_index)) {
            m_free_slots.push_back(slot_index);
        }
        withdrawn = std::move(m_slots[slot_index]);
        m_slots[slot_index] = Slot{};
        // Only the handle itself withdraws, from its destructor.
        m_handles[slot_index] = nullptr;
    }
    // The withdrawn call's reply and handler go without the lock held: their
    // destructors may reach back into the runtime.
}

void Method_call_queue::clear(const std::function<void(Slot&)>& action)
{
    // No offer number exceeds the maximum, so no call is held back.
    clear(action, std::numeric_limits<Offer>::max());
}

void Method_call_queue::clear(const std::function<void(Slot&)>& action, Offer last)
{
    std::vector<Slot> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty()) {
            return;
        }
        // Checked before any call is taken, so the queue stays as it was. With nothing waiting, an
        // empty action is accepted.
        if (!action) {
            throw std::bad_function_call();
        }
        // Reserved up front, so that no allocation can fail after a call has left its slot.
        waiting.reserve(m_waiting.size());
        for (std::size_t position = 0; position < m_waiting.size();) {
            if (m_offers[m_waiting.at(position)] > last) {
                ++position;
                continue;
            }
            // The position stays, because the next call moves into it. With offers 1, 2, 1 and
            // last 1, the first and third calls are taken and the second keeps waiting.
            waiting.push_back(take_locked(position));
        }
    }
    for (auto& slot : waiting) {
        action(slot);
    }
}

void Method_call_queue::settle_locked(unsigned long index) noexcept
{
    if (Method_call_impl* const handle = std::exchange(m_handles[index], nullptr)) {
        // The handle may already be in its destructor, waiting for this lock to withdraw; it still
        // exists until that attempt returns. The release store pairs with the acquire load there.
        handle->m_settled.store(true, std::memory_order_release);
    }
}

// The answer may be outdated as soon as the lock is released, so a caller must still expect an
// empty slot from the next take.
bool Method_call_queue::empty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.empty();
}

} // namespace oz::com::cpp_binding::skeleton
