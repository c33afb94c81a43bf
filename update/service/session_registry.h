#pragma once

// The live update sessions and the bounds on what callers can make the
// daemon keep. Each client (a consumer process, or its connection where the
// process is not known) has a share, and so has each user over all its
// processes, so that neither one process nor one user's many processes can
// take every place; what one client holds it gives up when its connection
// ends, or within a deadline that only the requests a session accepts
// restart:
//
//   - at most 256 sessions open, 16 of them per client and 64 (a quarter)
//     per user; of the open sessions 4 with a transfer open, 1 of them per
//     client and 2 per user (a transfer buffers up to about 3 MiB before
//     its blocks are verified; a quarter of four would be one, which one
//     process would hold alone: an open transfer is in use and never
//     handed over, so one per process leaves its user's next process one);
//   - a session that holds nothing (no transfer open, no package arrived)
//     gives up its place 30 s after its Start or its last accepted transfer
//     request;
//   - an open transfer whose signed header has not been verified 30 s after
//     its TransferStart gives up its place, however many bytes trickle in;
//   - an open transfer that ends without a verified header, at that
//     deadline or otherwise (its connection, a Close, a TransferExit), bars
//     its user from opening another for as long as it was open: re-opened
//     at once, one deadline after another, a few users' transfers that
//     never bring a header would keep every other client from the four
//     places for good, while a transfer refused at once costs nothing;
//   - any other session gives up its place after 10 minutes without an
//     accepted transfer request.
//
// A session's place is counted in the platform's one accounting of places
// (`oz::plk::peers`), which counts and takes it in one step: Starts that
// come at once cannot pass a bound together. A session is never handed to
// another caller to make room. A caller whose process the runtime does not
// name counts as a process and a user of its own per connection; one named
// not at all counts in the total only.
//
// Sessions that have given up their place are taken out at the next Start
// or TransferStart, where the bounds are counted, and the service manager
// removes their files. A refused request (a
// block out of turn, a transfer request of a session without a transfer)
// is no use of the session.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oz/plk/peers/peer_table.h"
#include "pkg/session.h"
#include "service/service_manager.h"

namespace ara::ucm {
class Installer_configuration;
}

namespace ara::ucm::service {

inline constexpr std::size_t max_open_sessions = 256;
inline constexpr std::size_t max_open_transfers = 4;
inline constexpr std::size_t max_sessions_per_client = 16;
inline constexpr std::size_t max_sessions_per_user = max_open_sessions / 4;
inline constexpr std::size_t max_transfers_per_client = 1;
inline constexpr std::size_t max_transfers_per_user = 2;
inline constexpr std::chrono::seconds opening_deadline{30};
inline constexpr std::chrono::minutes max_idle_time{10};

class Session_registry {
public:
    // Sets the process-wide session counter to the stored last id.
    Session_registry(std::shared_ptr<Installer_configuration> configuration, Clock now);

    // The new session's id, counted and stored in one step; 0 once the open
    // sessions, or the client's or its user's share of them, reach their
    // bound.
    std::uint32_t create_session(const Client& client = {});
    // Whether the session's client and its user may open one more transfer
    // (their shares, and no bar of the user's; the bound for all is counted
    // by transfers()).
    bool may_open_transfer(std::uint32_t id);
    // The session's transfer has ended at its exit: without a verified
    // header it bars its user (see the top).
    void note_transfer_exit(std::uint32_t id);
    // The connection has ended: its sessions give up their place at the next
    // take_expired().
    void note_client_gone(std::uint64_t connection);
    std::shared_ptr<Session> find_session(std::uint32_t id) const;
    // The session accepted a request: its deadlines start again.
    void note_use(std::uint32_t id);
    // The session's transfer has opened: its header deadline starts.
    void note_transfer_opened(std::uint32_t id);
    // The session's package has arrived.
    void note_package(std::uint32_t id);

    struct Expired {
        std::shared_ptr<Session> session;
        std::string why;
    };
    // Takes out the sessions past a deadline and hands them back.
    std::vector<Expired> take_expired();

    std::size_t size() const;
    std::size_t transfers() const;
    void remove_session(std::uint32_t id);

private:
    struct Entry {
        std::shared_ptr<Session> session;
        // The Start or the last accepted transfer request.
        std::chrono::steady_clock::time_point last_use;
        // The last accepted TransferStart.
        std::chrono::steady_clock::time_point transfer_opened;
        bool holds_package = false;
        Client client;
        bool client_gone = false;
        // Its place, counted for `key`.
        oz::plk::peers::Peer key;
        oz::plk::peers::Place place;
        // A transfer was opened whose end has not been accounted for yet.
        bool transfer_unaccounted = false;
    };
    // Whom a caller's sessions count for (see the top).
    oz::plk::peers::Peer key_of(const Client& client);
    // Why the entry has given up its place by `now`; empty while it holds it.
    static std::string expiry(const Entry& entry, std::chrono::steady_clock::time_point now);
    // Under the mutex: the end of the entry's transfer (open, or ended and
    // not yet looked at), once; bars its user when the transfer's header
    // was never verified.
    void account_transfer_end(Entry& entry, std::chrono::steady_clock::time_point now);
    // The entry of `id` in `entries` (the registry's, under the mutex), or
    // their end.
    template <typename Entries>
    static auto entry_of(Entries& entries, std::uint32_t id)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [id](const Entry& entry) { return entry.session->get_id() == id; });
    }
    // Under the mutex: the sessions with a transfer open whose key has the
    // process of `key` (or only its user, when `whole_user`).
    std::size_t transfers_of(const oz::plk::peers::Peer& key, bool whole_user) const;
    // Applies `apply` (entry, now) to the entry of `id`, when there is one.
    template <typename Change>
    void change(std::uint32_t id, Change&& apply);

    oz::plk::peers::Peer_table places{oz::plk::peers::quarter_shares(max_open_sessions, max_sessions_per_client)};
    std::vector<Entry> sessions;
    // Users barred from opening a transfer, and until when (at most one
    // header deadline after a transfer's end). One entry per user, and only
    // users that held one of the few transfer places: a handful at most.
    std::vector<std::pair<uid_t, std::chrono::steady_clock::time_point>> transfer_bars;
    const std::shared_ptr<Installer_configuration> configuration;
    const Clock now;
    // Guards the sessions and the count of callers named not at all.
    mutable std::mutex mutex;
    std::uint32_t unnamed = 0;
};

} // namespace ara::ucm::service
