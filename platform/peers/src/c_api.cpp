/*
 * Exposes the peer table to C callers through opaque pointers. A successful take returns a
 * heap-allocated place, which the caller owns until it passes it to give_back. Instead of a closer
 * callback the caller registers a number, and a take that hands a place over reports that place's
 * number.
 */
#include "oz/plk/peers/peer_table_c.h"

#include <new>
#include <utility>

#include "oz/plk/peers/peer_table.h"

namespace {

using oz::plk::peers::Peer;
using oz::plk::peers::Peer_table;
using oz::plk::peers::Place;

// The tag a closer names, for the take that runs it on this thread.
thread_local std::uint64_t evicted_tag = 0;

template <typename Out, typename Value>
void put(Out* out, Value value)
{
    if (out != nullptr) {
        *out = static_cast<Out>(value);
    }
}

} // namespace

extern "C" {

void* oz_plk_peers_table_new(size_t total, size_t per_user, size_t per_process)
{
    return new (std::nothrow) Peer_table({.total = total, .per_user = per_user, .per_process = per_process});
}

void oz_plk_peers_table_free(void* table) { delete static_cast<Peer_table*>(table); }

void* oz_plk_peers_take(void* table, uint32_t uid, int32_t pid, int* refusal, int* first, uint64_t* evicted,
                        int* evicted_first, int* evicted_at)
{
    try {
        auto admission = static_cast<Peer_table*>(table)->take(Peer{uid, pid});
        put(refusal, admission.refusal);
        put(first, admission.first);
        // Cleared first, so a take that hands nothing over reports 0 and not a tag left by an
        // earlier one.
        evicted_tag = 0;
        // The closer runs on this thread: if the evicted place was registered with tag 7, it
        // stores 7 for the line below.
        if (admission.evict) {
            admission.evict();
        }
        put(evicted, evicted_tag);
        put(evicted_first, admission.evicted_first);
        put(evicted_at, admission.evicted_at);
        return admission.place ? new Place(std::move(*admission.place)) : nullptr;
    } catch (...) {
        put(refusal, oz::plk::peers::Refusal::all_full);
        return nullptr;
    }
}

void oz_plk_peers_on_evict(void* place, uint64_t tag)
{
    try {
        // Tag 0 sets an empty closer, and the table hands over no place without one.
        static_cast<Place*>(place)->on_evict(tag == 0 ? std::function<void()>() : [tag] { evicted_tag = tag; });
    } catch (...) {
        // Without a closer it is never handed over.
    }
}

void oz_plk_peers_touch(void* place) { static_cast<Place*>(place)->touch(); }

void oz_plk_peers_set_in_use(void* place, int in_use) { static_cast<Place*>(place)->set_in_use(in_use != 0); }

void oz_plk_peers_give_back(void* place) { delete static_cast<Place*>(place); }

size_t oz_plk_peers_held(void* table) { return static_cast<Peer_table*>(table)->held(); }

int oz_plk_peers_first_failure(void* table, uint32_t uid, int32_t pid, unsigned kind)
{
    try {
        return static_cast<Peer_table*>(table)->first_failure(Peer{uid, pid}, kind) ? 1 : 0;
    } catch (...) {
        // If the check itself throws, the answer is yes: a repeated message rather than a lost
        // one.
        return 1;
    }
}

} // extern "C"
