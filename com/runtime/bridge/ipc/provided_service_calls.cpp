#include "provided_service_calls.h"

#include <utility>

#include "oz/com/service/rpc/connection.h"
#include "pending_call_budget.h"
#include "protocol.h"

namespace oz::com::bridge::ipc {

using nx::com::runtime::Serialized_payload;

Provided_service_calls::Provided_service_calls(std::shared_ptr<oz::com::service::rpc::Connection> rpc,
                                               std::shared_ptr<Pending_call_budget> budget,
                                               std::uint16_t required_handle)
    : m_rpc(std::move(rpc)), m_budget(std::move(budget)), m_required_handle(required_handle)
{}

Provided_service_calls::~Provided_service_calls() { detach(); }

std::optional<std::size_t> Provided_service_calls::open(std::uint16_t call_id)
{
    std::vector<Call_future> answered = std::move(m_spare_answered);
    std::optional<std::size_t> opened;
    {
        std::lock_guard lock(m_mutex);
        answered.swap(m_answered);
        opened = open_locked(call_id);
    }
    if (m_taken.empty()) {
        m_taken = std::move(answered);
    } else {
        // An open before the last one's release (its call threw on the way):
        // these go at once, the older ones with the next release.
        keep_spare(std::move(answered));
    }
    return opened;
}

void Provided_service_calls::release_answered()
{
    // Out of the member first: a release that comes back into open finds
    // the place free.
    std::vector<Call_future> taken = std::move(m_taken);
    keep_spare(std::move(taken));
}

std::optional<std::size_t> Provided_service_calls::open_locked(std::uint16_t call_id)
{
    if (!m_rpc || !m_budget->take()) {
        return std::nullopt;
    }
    // A call waiting for its reply: its connection is not handed over.
    m_rpc->hold();
    std::size_t index = 0;
    while (index < m_entries.size() && m_entries[index].in_use) {
        ++index;
    }
    if (index == m_entries.size()) {
        m_entries.emplace_back();
    }
    m_entries[index].in_use = true;
    m_entries[index].call_id = call_id;
    return index;
}

void Provided_service_calls::keep_spare(std::vector<Call_future>&& answered)
{
    // Released here, outside the lock; a release that comes back into this
    // table on the same thread finds no spare and makes its own.
    answered.clear();
    m_spare_answered = std::move(answered);
}

void Provided_service_calls::keep(std::size_t index, std::uint16_t call_id, Call_future call)
{
    std::lock_guard lock(m_mutex);
    if (index < m_entries.size()) {
        auto& entry = m_entries[index];
        if (entry.in_use && entry.call_id == call_id) {
            // Answered calls leave it here: it is released with the
            // parameter, after the lock.
            entry.call = std::move(call);
        }
    }
}

std::optional<Provided_service_calls::Call_future> Provided_service_calls::free_locked(Entry& entry)
{
    entry.in_use = false;
    m_budget->give_back();
    m_rpc->let_go();
    return std::exchange(entry.call, std::nullopt);
}

void Provided_service_calls::send_reply(oz::com::service::rpc::Connection& rpc, std::uint16_t call_id,
                                        std::uint16_t method_id, std::uint8_t code, Serialized_payload payload) const
{
    protocol::send(rpc, protocol::method_reply,
                   protocol::Method_reply{m_required_handle, method_id, call_id, code, std::move(payload)});
}

void Provided_service_calls::answer(std::size_t index, std::uint16_t call_id, std::uint16_t method_id,
                                    std::uint8_t code, Serialized_payload payload)
{
    std::shared_ptr<oz::com::service::rpc::Connection> rpc;
    {
        std::lock_guard lock(m_mutex);
        if (!m_rpc || index >= m_entries.size()) {
            return;
        }
        auto& entry = m_entries[index];
        if (!entry.in_use || entry.call_id != call_id) {
            return;
        }
        if (auto finished = free_locked(entry)) {
            m_answered.push_back(std::move(*finished));
        }
        rpc = m_rpc;
    }
    // The entry is this thread's now: a cancel racing for it found it free.
    // Sent without the lock, so the worker does not wait for a send on
    // another thread to open the next call.
    send_reply(*rpc, call_id, method_id, code, std::move(payload));
}

void Provided_service_calls::answer_call_id(std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code)
{
    std::optional<Call_future> finished;
    std::vector<Call_future> answered = std::move(m_spare_answered);
    std::shared_ptr<oz::com::service::rpc::Connection> rpc;
    {
        std::lock_guard lock(m_mutex);
        answered.swap(m_answered);
        if (m_rpc) {
            for (auto& entry : m_entries) {
                if (entry.in_use && entry.call_id == call_id) {
                    finished = free_locked(entry);
                    rpc = m_rpc;
                    break;
                }
            }
        }
    }
    keep_spare(std::move(answered));
    if (rpc) {
        send_reply(*rpc, call_id, method_id, code, Serialized_payload{});
    }
}

void Provided_service_calls::refuse(std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code)
{
    std::shared_ptr<oz::com::service::rpc::Connection> rpc;
    {
        std::lock_guard lock(m_mutex);
        rpc = m_rpc;
    }
    if (rpc) {
        send_reply(*rpc, call_id, method_id, code, Serialized_payload{});
    }
}

void Provided_service_calls::detach()
{
    // Reply handlers may keep this table beyond the service: the handles
    // still taken out go here, on the worker, and not with the table.
    const std::vector<Call_future> taken = std::move(m_taken);
    std::vector<Entry> entries;
    std::vector<Call_future> answered;
    std::shared_ptr<oz::com::service::rpc::Connection> rpc;
    {
        std::lock_guard lock(m_mutex);
        answered.swap(m_answered);
        if (!m_rpc) {
            return;
        }
        rpc = std::move(m_rpc);
        entries = std::move(m_entries);
        m_entries.clear();
    }
    std::size_t open = 0;
    for (const auto& entry : entries) {
        open += entry.in_use ? 1 : 0;
    }
    m_budget->give_back(open);
    rpc->let_go(open);
    // Releasing the handles withdraws from the calls still open.
    entries.clear();
}

} // namespace oz::com::bridge::ipc
