#include "admitted_places.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace persistency {

using oz::plk::peers::Peer;

Admitted_places::Admitted_places() : state(std::make_shared<State>()) {}

std::unique_ptr<Admitted_places::Watch> Admitted_places::watch(const Peer& peer)
{
    const std::lock_guard guard(state->mutex);
    const auto entry = state->watches.emplace(peer, nullptr);
    std::unique_ptr<Watch> made(new Watch(state, entry));
    entry->second = made.get();
    return made;
}

bool Admitted_places::any_ended(const Peer& peer) const
{
    // Asked outside the mutex: a check may hold the last reference to its
    // connection's socket for a moment, and let it go.
    std::vector<std::function<bool()>> checks;
    {
        const std::lock_guard guard(state->mutex);
        const auto [first, last] = state->watches.equal_range(peer);
        for (auto each = first; each != last; ++each) {
            if (each->second->ended) {
                checks.push_back(each->second->ended);
            }
        }
    }
    return std::any_of(checks.begin(), checks.end(), [](const auto& ended) { return ended(); });
}

std::uint64_t Admitted_places::given_back() const
{
    const std::lock_guard guard(state->mutex);
    return state->gone;
}

bool Admitted_places::wait_for_one_gone(const Peer& peer, std::uint64_t since,
                                        std::chrono::steady_clock::time_point until,
                                        const std::function<bool()>& newcomer_went)
{
    std::unique_lock lock(state->mutex);
    ++state->waiting;
    bool given = false;
    while (!state->stopping) {
        lock.unlock();
        const bool still = !newcomer_went() && any_ended(peer);
        lock.lock();
        if (state->gone != since) {
            // Perhaps the very one that had ended: the caller takes again.
            given = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!still || now >= until) {
            break;
        }
        // Ends when a watched place is given back (told by its watch), at
        // stop(), or after a period to look again at what may change
        // without a word: the newcomer gone, an ended connection of its
        // process that went on otherwise.
        state->changed.wait_until(lock, std::min(until, now + check_period),
                                  [&] { return state->gone != since || state->stopping; });
    }
    --state->waiting;
    return given;
}

std::size_t Admitted_places::waiting() const
{
    const std::lock_guard guard(state->mutex);
    return state->waiting;
}

void Admitted_places::stop()
{
    {
        const std::lock_guard guard(state->mutex);
        state->stopping = true;
    }
    state->changed.notify_all();
}

Admitted_places::Watch::Watch(std::shared_ptr<State> state_, std::multimap<Peer, Watch*>::iterator entry_)
    : state(std::move(state_)), entry(entry_)
{}

Admitted_places::Watch::~Watch()
{
    {
        const std::lock_guard guard(state->mutex);
        state->watches.erase(entry);
        ++state->gone;
    }
    state->changed.notify_all();
}

void Admitted_places::Watch::on_check(std::function<bool()> ended_)
{
    const std::lock_guard guard(state->mutex);
    ended = std::move(ended_);
}

} // namespace persistency
