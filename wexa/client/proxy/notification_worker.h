#pragma once

// The threads of this library on which notifications are applied: the REST
// client's I/O thread only hands a task over (never waits), and the tasks
// run on a small pool with no lock of the worker held, so what they run
// (updates, merges, the application's callbacks, fetches those need) may
// wait for replies and call into the client.
//
// Tasks are keyed by the proxy (and event) they apply to. The tasks of one
// proxy run one after another, in order; a task posted while an older one of
// its key still waits replaces it (the newest data of a proxy is what
// counts), so each key holds at most one waiting task whatever the rate of
// its events, and a slow callback delays only its own key while the other
// threads of the pool serve the rest. At most kMostWaitingPerProxy keys of
// one proxy wait at once: a task for a further key of that proxy is dropped
// (logged once until its keys waited out), since the events a server
// announces outside any subscription are keyed by their Uris, which the
// server chooses.
//
// Started on first use and never destroyed: a client that goes at the end
// of the process may still post, and nothing is freed under it.

#include <cstddef>
#include <functional>
#include <string>

namespace wexa::detail {

inline constexpr std::size_t kMostWaitingPerProxy = 1024;

struct NotificationKey {
    const void* proxy = nullptr;
    std::string event;
    bool operator<(const NotificationKey& other) const
    {
        return proxy != other.proxy ? proxy < other.proxy : event < other.event;
    }
};

// Queues `task` for `key` (replacing one of that key not yet started); an
// exception it throws is logged and the worker goes on.
void PostNotificationTask(const NotificationKey& key, std::function<void()> task);
// True on a thread of the notification pool.
bool OnNotificationWorker();
// Waits (at most `timeout_ms`) until every task queued before this call has
// run or was replaced; true when they have. Not on the pool itself (false
// at once).
bool DrainNotificationTasks(long timeout_ms);

} // namespace wexa::detail
