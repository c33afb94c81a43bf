#pragma once

// Who holds a daemon's places (connections, sessions, registrations): the
// one accounting of every local server. Each place is counted for its
// process, for its process's user and in all, against a share of each:
//
// - a process holds at most `per_process`, chosen from what one
//   application needs;
// - one user's processes together hold at most `per_user` (a quarter of the
//   total unless the server says why otherwise), so that a user who starts
//   many processes (a fork loop, a faulty application its supervisor keeps
//   restarting) cannot take the places of every other user;
// - every user counts alike: root and the daemons' own users have the same
//   share as any other, since a faulty root process fills a table as surely
//   as any (a quarter leaves the platform's own few connections ample room).
//
// Room is made where a share is full, for a newcomer that holds fewer:
//
// - within a user: when the user's share is full, a newcomer process of
//   that user gets the longest-idle place of the user's process holding the
//   most, if that process holds at least two more than the newcomer (so
//   processes holding alike do not take places from one another in turn):
//   one process cannot lock its own user's other processes out, and most
//   machines run many applications as one user;
// - between users: when the total is reached, a newcomer whose user and
//   process are under their shares gets the longest-idle place of the user
//   holding the most, by the same rule between users.
//
// Only a place whose owner said how to close it (`Place::on_evict`) and
// that is not in use (`Place::set_in_use`: a live registration,
// subscription or session) can be handed over; the table never closes
// anything itself: `take` gives the victim's closer back to the caller, to
// be called outside its locks.
//
// A place is given back when its server has read its connection's end,
// which comes after the peer went: a process that ends and connects again
// at once would be refused for holders that are gone. So before a full
// share refuses a newcomer or hands one of its places over, `take` asks the
// probes (`Place::set_probe`) of the places holding that share whether
// their connections have ended; each that has no longer counts
// (`Place::ended`), in use or not, and its room is the newcomer's. Its
// server still finishes it (reads what it sent, closes it, gives the place
// back); the table runs no closer for it. What the servers have yet to
// finish stays within a share more of each process, user and the table:
// past that, an ended place counts until it is given back, so a peer that
// leaves its ends unread and connects again holds at most twice its share.
//
// Check and take are one step under the table's lock, so that threads that
// arrive together at the bound cannot all pass the check. Every operation
// is thread-safe; a place may be given back on any thread, also after the
// table object went (it keeps what it needs).
//
// Failures are logged once per peer: `first_failure` is true for the first
// failure of a kind of a process, refusals tell `first` once per process
// (its share) and once per user (the user's share, or a full table; for a
// user that holds nothing, once per filling of the table). A process is
// remembered while it holds a place; without places only when one of its
// failures was told, and only the latest `remembered` of those, so that
// the memory follows the places.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "oz/plk/peers/peer.h"

namespace oz::plk::peers {

namespace detail {
struct Slot;
struct Table_state;
} // namespace detail

struct Limits {
    std::size_t total = 0;
    std::size_t per_user = 0;
    std::size_t per_process = 0;
    // Processes without places whose told failures are remembered.
    std::size_t remembered = 64;
};

// `total` in all, a quarter of it per user (at least one), and
// `per_process` (at most the user's share).
Limits quarter_shares(std::size_t total, std::size_t per_process);

enum class Refusal : std::uint8_t { none, process_full, user_full, all_full };

// Whether a take may make room by handing a place over, or only takes one
// that is free (a connection refused elsewhere, read only to be answered).
enum class Room : std::uint8_t { made, free_only };

// Why `peer` was refused, for a log line: "peer uid=U pid=P holds its share
// of N places", "user U holds its share of N places", "all N places are
// taken"; empty for none.
std::string describe(Refusal refusal, const Peer& peer, const Limits& limits);

struct Admission;
// Why `newcomer` was given the place of `admission.evicted`, for a log
// line: "user U holds its share of N places, and peer uid=U pid=P holds
// the most of them", or "all N places are taken, and user U holds fewer
// than user V"; empty when nothing was handed over.
std::string describe_hand_over(const Admission& admission, const Peer& newcomer, const Limits& limits);

// One place held; given back when destroyed (or by `release`).
class Place {
public:
    Place() = default;
    ~Place();
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    explicit operator bool() const { return m_slot != nullptr; }
    const Peer& peer() const;
    void release();

    // Something whole came on it (a request, a frame): it is not idle.
    void touch();
    // It holds a live registration, subscription or session: never handed
    // over to a newcomer while this is true.
    void set_in_use(bool in_use);
    // How to close it when a newcomer takes it over. The closer is run by
    // the newcomer's caller, on its thread, possibly after this place's
    // owner has ended it on its own: it must hold what it needs weakly or
    // be safe on a place already gone. Without one it is never taken.
    void on_evict(std::function<void()> closer);
    // True once it was handed to a newcomer: its connection is being
    // closed and no longer counts.
    bool evicted() const;
    // How to tell whether its connection has ended (the peer closed or
    // reset it, or it is gone) before its server has read that, for a take
    // at a full share it holds; empty: never asked. Answers at once
    // (a poll with no wait, a flag): it runs on the thread that calls
    // `take`, inside that call, outside the table's lock but under every
    // lock that caller holds, maybe on two such threads at once and after
    // its place was given back. So it never blocks or waits, takes no lock
    // that any caller of `take` may hold (best: none), calls nothing of the
    // table or its places, and throws nothing (a throw counts as "not
    // ended"); it holds its connection weakly and answers true once that
    // is gone. Each take asks it at most once.
    void set_probe(std::function<bool()> ended);
    // True once a take found its connection ended by its probe: it no
    // longer counts; its owner finishes it as for any end.
    bool ended() const;
    // `Peer_table::first_failure` of its peer.
    bool first_failure(unsigned kind = 0);

private:
    friend class Peer_table;
    Place(std::shared_ptr<detail::Table_state> state, detail::Slot* slot);

    std::shared_ptr<detail::Table_state> m_state;
    detail::Slot* m_slot = nullptr;
};

struct Admission {
    // Empty when refused.
    std::optional<Place> place;
    Refusal refusal = Refusal::none;
    // Refused, and the refusal is worth a full log line (see the top).
    bool first = false;
    // Admitted in the place of another connection: who held it, and its
    // closer, which the caller must call once outside its own locks.
    std::optional<Peer> evicted;
    std::function<void()> evict;
    // The share that was full: `user_full` when the place came from another
    // process of the newcomer's user, `all_full` when from another user.
    Refusal evicted_at = Refusal::none;
    // Worth a full log line: the first place of that user handed over,
    // of each of the two kinds, since it last held none (once per user,
    // whatever its processes and those that take them).
    bool evicted_first = false;

    explicit operator bool() const { return place.has_value(); }
};

class Peer_table {
public:
    static constexpr std::size_t default_remembered = 64;

    // `peer_gone` runs, outside the table's lock and on the thread that
    // gave it back, each time a process gives its last place back (never
    // after the table object went).
    explicit Peer_table(Limits limits = {}, std::function<void(const Peer&)> peer_gone = {});
    ~Peer_table();
    Peer_table(const Peer_table&) = delete;
    Peer_table& operator=(const Peer_table&) = delete;

    // For the places taken from now on; places held stay.
    void set_limits(const Limits& limits);
    Limits limits() const;

    // One more place for `peer`, if its process, its user and the table
    // have room (once the places of a full share whose probes say they
    // ended no longer count, also with free_only), or (unless `room` is
    // free_only) its full user's share or the full table can hand one
    // over; checked and taken in one step. A take at a full share asks the
    // probes of its places (a full table: of every place) once each.
    [[nodiscard]] Admission take(const Peer& peer, Room room = Room::made);

    // True for the first failure of a kind (0 to 31) of `peer`, to be
    // logged in full (with further_failures_note); later ones at debug.
    bool first_failure(const Peer& peer, unsigned kind = 0);

    // Places held: in all, by a process, by a user.
    std::size_t held() const;
    std::size_t held(const Peer& peer) const;
    std::size_t held_by_user(uid_t uid) const;
    // Processes known: with places, or remembered for a told failure.
    std::size_t records() const;

private:
    // The checks and the take, with the table's lock held.
    Admission admit(const Peer& peer, Room room);

    std::shared_ptr<detail::Table_state> m_state;
};

} // namespace oz::plk::peers
