#include "oz/plk/peers/peer_table.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "table_state.h"

namespace oz::plk::peers {

namespace detail {

void Table_state::trim_remembered()
{
    while (remembered.size() > limits.remembered) {
        processes.erase(remembered.front());
        remembered.pop_front();
    }
}

bool give_back(Table_state& state, Slot& slot)
{
    const Peer peer = slot.peer;
    const auto user = state.users.find(peer.uid);
    const auto process = state.processes.find(peer);
    if (slot.counted()) {
        --state.held;
        --user->second.held;
        --process->second.held;
    } else if (slot.standing == Slot::Standing::ended) {
        --state.ended;
        --user->second.ended;
        --process->second.ended;
    }
    user->second.slots.erase(slot.self);
    if (user->second.slots.empty()) {
        state.users.erase(user);
    }
    if (state.held < state.limits.total) {
        state.told_all_full = false;
    }
    if (--process->second.slots != 0) {
        return false;
    }
    if (process->second.remembered()) {
        state.remembered.push_back(peer);
        state.trim_remembered();
    } else {
        state.processes.erase(process);
    }
    return true;
}

namespace {

bool may_go(const Slot& slot) { return slot.counted() && !slot.in_use && slot.closer; }

// The place to hand over to a newcomer whose user holds `newcomer_held`:
// the longest-idle one that may be taken, of the user holding the most
// (at least two more than the newcomer's).
Slot* victim(Table_state& state, std::size_t newcomer_held)
{
    Slot* chosen = nullptr;
    std::size_t chosen_held = 0;
    for (auto& [uid, user] : state.users) {
        if (user.held < newcomer_held + 2 || user.held < chosen_held) {
            continue;
        }
        Slot* oldest = nullptr;
        for (auto& slot : user.slots) {
            if (may_go(slot) && (oldest == nullptr || slot.active < oldest->active)) {
                oldest = &slot;
            }
        }
        if (oldest != nullptr && (chosen == nullptr || user.held > chosen_held || oldest->active < chosen->active)) {
            chosen = oldest;
            chosen_held = user.held;
        }
    }
    return chosen;
}

// The same rule within one user whose share is full, for a newcomer process
// holding `newcomer_held`: the longest-idle place that may be taken of the
// user's process holding the most (at least two more than the newcomer).
Slot* victim_within(Table_state& state, User& user, std::size_t newcomer_held)
{
    // The user's slots are at most its share and those handed over that
    // have not gone yet: a short list.
    std::map<Peer, Slot*> oldest;
    for (auto& slot : user.slots) {
        if (!may_go(slot)) {
            continue;
        }
        auto& found = oldest[slot.peer];
        if (found == nullptr || slot.active < found->active) {
            found = &slot;
        }
    }
    Slot* chosen = nullptr;
    std::size_t chosen_held = 0;
    for (const auto& [peer, slot] : oldest) {
        const std::size_t held = state.processes.find(peer)->second.held;
        if (held < newcomer_held + 2 || held < chosen_held) {
            continue;
        }
        if (chosen == nullptr || held > chosen_held || slot->active < chosen->active) {
            chosen = slot;
            chosen_held = held;
        }
    }
    return chosen;
}

// Takes `taken` out of the counts: its owner's connection is being closed.
void hand_over(Table_state& state, Slot& taken, Refusal full, Admission& admission)
{
    taken.standing = Slot::Standing::handed_over;
    --state.held;
    auto& victim_user = state.users.find(taken.peer.uid)->second;
    --victim_user.held;
    --state.processes.find(taken.peer)->second.held;
    admission.evicted_first =
        !std::exchange(full == Refusal::user_full ? victim_user.told_moved : victim_user.told_evicted, true);
    admission.evicted = taken.peer;
    admission.evicted_at = full;
    admission.evict = std::exchange(taken.closer, {});
}

// The first share that stands in the way of one more place for `peer`, in
// the order `take` checks them.
Refusal full_share(const Table_state& state, const Peer& peer)
{
    const auto& limits = state.limits;
    const auto process = state.processes.find(peer);
    if (limits.per_process == 0 || (process != state.processes.end() && process->second.held >= limits.per_process)) {
        return Refusal::process_full;
    }
    const auto user = state.users.find(peer.uid);
    if ((user == state.users.end() ? 0 : user->second.held) >= limits.per_user) {
        return Refusal::user_full;
    }
    return state.held >= limits.total ? Refusal::all_full : Refusal::none;
}

// Whether `slot` of `user`, once found ended, may stop counting: what the
// servers have yet to finish stays within a share more of its process, its
// user and the table (see let_go_ended).
bool may_end(const Table_state& state, const User& user, const Slot& slot)
{
    const auto& limits = state.limits;
    return state.ended < limits.total && user.ended < limits.per_user &&
        state.processes.find(slot.peer)->second.ended < limits.per_process;
}

// The probes of the counted places of the share that `full` names for
// `peer` that this take has not asked yet, and that may stop counting.
std::vector<Probe> unasked(const Table_state& state, const Peer& peer, Refusal full, const std::set<const void*>& asked)
{
    std::vector<Probe> probes;
    const auto collect = [&](const User& user) {
        for (const auto& slot : user.slots) {
            if (slot.probe && slot.counted() && (full != Refusal::process_full || slot.peer == peer) &&
                !asked.contains(slot.probe.get()) && may_end(state, user, slot)) {
                probes.push_back(slot.probe);
            }
        }
    };
    if (full == Refusal::all_full) {
        for (const auto& [uid, user] : state.users) {
            collect(user);
        }
    } else if (const auto user = state.users.find(peer.uid); user != state.users.end()) {
        collect(user->second);
    }
    return probes;
}

bool has_ended(const std::function<bool()>& probe)
{
    try {
        return probe();
    } catch (...) {
        // A probe that cannot tell leaves its place as it is.
        return false;
    }
}

// Takes the places whose probes are in `ended` out of the counts: their
// connections ended, their owners finish them (nothing is closed here).
// A probe replaced or a place given back meanwhile matches nothing. What
// their servers have yet to finish stays within a share more of each
// (a process that connects, leaves its ends unread and connects again
// holds at most twice its share of the server's connections): past that,
// an ended place counts until it is given back.
void let_go_ended(Table_state& state, const std::set<const void*>& ended)
{
    for (auto& [uid, user] : state.users) {
        for (auto& slot : user.slots) {
            if (!slot.counted() || !slot.probe || !ended.contains(slot.probe.get())) {
                continue;
            }
            if (!may_end(state, user, slot)) {
                continue;
            }
            auto& process = state.processes.find(slot.peer)->second;
            // Its closer stays unused: never handed over now.
            slot.standing = Slot::Standing::ended;
            --state.held;
            --user.held;
            --process.held;
            ++state.ended;
            ++user.ended;
            ++process.ended;
        }
    }
    if (state.held < state.limits.total) {
        state.told_all_full = false;
    }
}

} // namespace

} // namespace detail

Limits quarter_shares(std::size_t total, std::size_t per_process)
{
    Limits limits;
    limits.total = total;
    limits.per_user = std::max<std::size_t>(1, total / 4);
    limits.per_process = std::min(per_process, limits.per_user);
    return limits;
}

std::string describe(Refusal refusal, const Peer& peer, const Limits& limits)
{
    switch (refusal) {
    case Refusal::process_full:
        return "peer " + peer.text() + " holds its share of " + std::to_string(limits.per_process) + " places";
    case Refusal::user_full:
        return "user " + std::to_string(peer.uid) + " holds its share of " + std::to_string(limits.per_user) +
            " places";
    case Refusal::all_full:
        return "all " + std::to_string(limits.total) + " places are taken";
    case Refusal::none:
        break;
    }
    return {};
}

std::string describe_hand_over(const Admission& admission, const Peer& newcomer, const Limits& limits)
{
    if (!admission.evicted) {
        return {};
    }
    if (admission.evicted_at == Refusal::user_full) {
        return "user " + std::to_string(newcomer.uid) + " holds its share of " + std::to_string(limits.per_user) +
            " places, and peer " + admission.evicted->text() + " holds the most of them";
    }
    return "all " + std::to_string(limits.total) + " places are taken, and user " + std::to_string(newcomer.uid) +
        " holds fewer than user " + std::to_string(admission.evicted->uid);
}

Peer_table::Peer_table(Limits limits, std::function<void(const Peer&)> peer_gone)
    : m_state(std::make_shared<detail::Table_state>())
{
    m_state->limits = limits;
    m_state->peer_gone = std::move(peer_gone);
}

Peer_table::~Peer_table()
{
    // Places that outlive the table give back into its state alone: what
    // the callback reaches may be gone with the table's owner.
    const std::lock_guard lock(m_state->mutex);
    m_state->peer_gone = {};
}

void Peer_table::set_limits(const Limits& limits)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->limits = limits;
    m_state->trim_remembered();
}

Limits Peer_table::limits() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->limits;
}

Admission Peer_table::take(const Peer& peer, Room room)
{
    auto& state = *m_state;
    // Before a full share refuses the newcomer or hands a place over, the
    // places holding it are asked, outside the lock, whether their
    // connections ended; a round for each share (the process's, the
    // user's, all), each probe asked once. Whatever others did meanwhile,
    // the decision below is made under the lock in one step.
    constexpr int probe_rounds = 3;
    std::set<const void*> asked;
    // Kept so that no other probe takes an address asked already.
    std::vector<detail::Probe> kept;
    for (int round = 0; round < probe_rounds; ++round) {
        std::vector<detail::Probe> probes;
        {
            const std::lock_guard lock(state.mutex);
            const Refusal full = detail::full_share(state, peer);
            if (full != Refusal::none) {
                probes = detail::unasked(state, peer, full, asked);
            }
            if (probes.empty()) {
                return admit(peer, room);
            }
        }
        std::set<const void*> ended;
        for (auto& probe : probes) {
            asked.insert(probe.get());
            if (detail::has_ended(*probe)) {
                ended.insert(probe.get());
            }
            kept.push_back(std::move(probe));
        }
        if (!ended.empty()) {
            const std::lock_guard lock(state.mutex);
            detail::let_go_ended(state, ended);
        }
    }
    const std::lock_guard lock(state.mutex);
    return admit(peer, room);
}

Admission Peer_table::admit(const Peer& peer, Room room)
{
    auto& state = *m_state;
    Admission admission;
    const auto& limits = state.limits;
    const auto process = state.processes.find(peer);
    if (limits.per_process == 0 || (process != state.processes.end() && process->second.held >= limits.per_process)) {
        admission.refusal = Refusal::process_full;
        if (process != state.processes.end()) {
            admission.first = !std::exchange(process->second.told_full, true);
        }
        return admission;
    }
    const std::size_t process_held = process == state.processes.end() ? 0 : process->second.held;
    const auto user = state.users.find(peer.uid);
    const std::size_t user_held = user == state.users.end() ? 0 : user->second.held;
    if (user_held >= limits.per_user) {
        detail::Slot* taken = room == Room::made && user != state.users.end()
            ? detail::victim_within(state, user->second, process_held)
            : nullptr;
        if (taken == nullptr) {
            admission.refusal = Refusal::user_full;
            if (user != state.users.end()) {
                admission.first = !std::exchange(user->second.told_full, true);
            }
            return admission;
        }
        // The total stays: the place moves between processes of one user.
        detail::hand_over(state, *taken, Refusal::user_full, admission);
    } else if (state.held >= limits.total) {
        detail::Slot* taken = room == Room::made ? detail::victim(state, user_held) : nullptr;
        if (taken == nullptr) {
            admission.refusal = Refusal::all_full;
            // Once per user while it holds places: under churn the table
            // fills again and again.
            admission.first = user != state.users.end() ? !std::exchange(user->second.told_all_full, true)
                                                        : !std::exchange(state.told_all_full, true);
            return admission;
        }
        detail::hand_over(state, *taken, Refusal::all_full, admission);
    }
    auto& record = state.processes[peer];
    if (record.slots == 0) {
        std::erase(state.remembered, peer);
    }
    ++record.slots;
    ++record.held;
    auto& owner = state.users[peer.uid];
    ++owner.held;
    ++state.held;
    auto& slot = owner.slots.emplace_back(peer, state.tick());
    slot.self = std::prev(owner.slots.end());
    admission.place = Place(m_state, &slot);
    return admission;
}

bool Peer_table::first_failure(const Peer& peer, unsigned kind)
{
    const std::uint32_t bit = std::uint32_t{1} << (kind % 32U);
    auto& state = *m_state;
    const std::lock_guard lock(state.mutex);
    const auto [process, added] = state.processes.try_emplace(peer);
    if ((process->second.told & bit) != 0) {
        return false;
    }
    const bool was_remembered = process->second.remembered();
    process->second.told |= bit;
    if (process->second.slots == 0 && !was_remembered) {
        state.remembered.push_back(peer);
        state.trim_remembered();
    }
    return true;
}

std::size_t Peer_table::held() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->held;
}

std::size_t Peer_table::held(const Peer& peer) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto process = m_state->processes.find(peer);
    return process == m_state->processes.end() ? 0 : process->second.held;
}

std::size_t Peer_table::held_by_user(uid_t uid) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto user = m_state->users.find(uid);
    return user == m_state->users.end() ? 0 : user->second.held;
}

std::size_t Peer_table::records() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->processes.size();
}

} // namespace oz::plk::peers
