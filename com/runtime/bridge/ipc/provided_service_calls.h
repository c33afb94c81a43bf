#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"

namespace oz::com::service::rpc {
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::bridge::ipc {

class Pending_call_budget;

// The calls of one provided service that wait for their replies. The reply
// handlers the provider holds share it and answer on whatever thread the
// provider answers (its pool, an application thread), without a trip through
// the worker; the worker opens entries and cancels them. Locked: each call is
// answered by one frame only (its reply, its cancel or its refusal, whichever
// frees its entry first), and once the service detached it on its way out a
// later reply does nothing.
class Provided_service_calls {
public:
    using Call_future = nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>;

    Provided_service_calls(std::shared_ptr<oz::com::service::rpc::Connection> rpc,
                           std::shared_ptr<Pending_call_budget> budget, std::uint16_t required_handle);
    ~Provided_service_calls();
    Provided_service_calls(const Provided_service_calls&) = delete;
    Provided_service_calls& operator=(const Provided_service_calls&) = delete;

    // An entry for a new call; none when the connection's budget is spent.
    // Worker thread, like release_answered, answer_call_id and detach. The
    // handles of calls answered meanwhile wait for release_answered, so that
    // the new call is handed on before the old ones are let go.
    std::optional<std::size_t> open(std::uint16_t call_id);
    // Lets go of the handles the last open took out.
    void release_answered();
    // Keeps the call's handle while its entry waits; the handle of a call
    // answered meanwhile goes at once.
    void keep(std::size_t index, std::uint16_t call_id, Call_future call);
    // Answers the entry if it still waits for this call.
    void answer(std::size_t index, std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code,
                nx::com::runtime::Serialized_payload payload);
    // Answers the waiting call with this id, if any, with an empty payload.
    void answer_call_id(std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code);
    // Answers a call that got no entry.
    void refuse(std::uint16_t call_id, std::uint16_t method_id, std::uint8_t code);
    // Gives back the places of the calls still open and withdraws from them;
    // nothing is sent any more.
    void detach();

private:
    struct Entry {
        bool in_use{false};
        std::uint16_t call_id{0};
        std::optional<Call_future> call;
    };

    // The entry's handle goes with the returned value, to be released
    // outside the lock: releasing it may end up in a reply handler. Only
    // while attached (m_rpc set).
    std::optional<Call_future> free_locked(Entry& entry);
    std::optional<std::size_t> open_locked(std::uint16_t call_id);
    void keep_spare(std::vector<Call_future>&& answered);
    void send_reply(oz::com::service::rpc::Connection& rpc, std::uint16_t call_id, std::uint16_t method_id,
                    std::uint8_t code, nx::com::runtime::Serialized_payload payload) const;

    std::mutex m_mutex;
    // Empty once detached.
    std::shared_ptr<oz::com::service::rpc::Connection> m_rpc;
    const std::shared_ptr<Pending_call_budget> m_budget;
    const std::uint16_t m_required_handle;
    std::vector<Entry> m_entries;
    // Handles of calls answered on other threads. Releasing one posts it to
    // the worker, which would wake for nothing: the call is over. They go
    // when the worker comes here next (a call, a cancel, the end).
    std::vector<Call_future> m_answered;
    // Worker thread only: the vector the worker swaps with m_answered to
    // take those handles out, kept with its capacity, so that neither side
    // allocates once both have held a handle.
    std::vector<Call_future> m_spare_answered;
    // Worker thread only: the handles open took out, until release_answered.
    std::vector<Call_future> m_taken;
};

} // namespace oz::com::bridge::ipc
