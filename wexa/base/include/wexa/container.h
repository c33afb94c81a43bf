#pragma once

// wexa::Container<T>: the children of one node of a web-service tree, on the
// server (services of a server, resources of a service, elements of a
// resource) and on the client (services of a registry, resources of a
// service, elements of a resource) alike. T derives from wexa::BaseXObject.
//
// Children are shared pointers in list order, each object at most once.
// The list is guarded by a recursive mutex held through a shared pointer:
// a parent that attaches a child node gives the child's container its own
// mutex (SetMutex), so a whole attached tree has one lock, and a detached
// subtree gets a fresh one back. Lock() follows such a swap: a thread that
// waited on the old mutex tries again with the new one, so no two threads
// ever hold different locks of one container at once.
//
// Iterators returned by the finds stay valid only while the caller holds
// Lock() and nothing changes the list. The add and remove callbacks of the
// child's parent (BaseXObject::GetPostAddCallback, GetPostRemoveCallback),
// and the updates a merge gives the children it keeps, run after the
// container's own hold of the lock is released, in the order in which the
// changes were made under the lock: each change queues its calls there,
// and one thread at a time (the one holding the turn) makes the queued
// calls, so an application that mirrors the list from its callbacks ends as
// the list does. A caller that holds Lock() itself keeps holding it while
// the calls it makes run. A throwing callback is logged and changes nothing
// of the list.
//
// The queue is bounded, and so is what one change is held for
// (detail/child_calls.h):
// - A thread that may wait (it holds no container's lock nor an object's
//   commit lock, and makes no container's calls) makes its change only
//   while fewer than kMaxQueuedChanges changes are queued, else it waits,
//   before it takes the list's lock, until enough of them are made.
// - The thread that takes the turn makes the calls of the changes queued
//   at that moment (its own among them), and of the changes that came
//   meanwhile from threads that may wait and then left, up to a call
//   another thread owes (below); a change that comes after that from a
//   thread that may wait is made by that thread itself: the turn passes to
//   it when its change is next. So a change of
//   a thread that may wait returns after the calls of at most
//   2 * kMaxQueuedChanges such changes, and a change may still return
//   before its own calls ran (when another thread holds the turn, or owes
//   a call before them).
// - A change made while its thread holds a container's lock or an object's
//   commit lock (a commit's veto and callbacks run under it), or from
//   inside a container's callback, never waits (the awaited calls may need
//   that lock, or be the ones that thread is making): its calls join the
//   queue beyond the bound, and they are that thread's own to make. It
//   makes them when it finds the turn free, else once it has let go of the
//   last of those locks and is through with the calls it makes, waiting
//   for its turn then if need be; the thread holding the turn lets it go
//   when such a call of another thread is next. A callback that changes
//   its own list has those calls made after it returns, by its thread.
// - An application's own locks are not known here: a thread that changes a
//   list, or lets go of the last lock under which it changed one, while it
//   holds a lock of its own that the list's callbacks take may wait for
//   them for ever, and so must not.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/allocator.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "wexa/base_xobject.h"
#include "wexa/detail/child_calls.h"
#include "wexa/detail/container_thread.h"

namespace wexa {

namespace detail {

// The matching rule of children by Uri: when both Uris or neither carry a
// scheme they must be equal; when only one does, their unencoded paths must
// be, whatever host, port or query either has.
inline bool UriMatches(const ara::rest::Uri& child, const ara::rest::Uri& wanted)
{
    if (child.HasScheme() == wanted.HasScheme()) {
        return child == wanted;
    }
    return child.GetPath().ToString(false) == wanted.GetPath().ToString(false);
}

// The Uuid of an object, or the null one when its "id" is missing or no
// Uuid (a fetched object may carry anything).
template <typename Object>
ara::rest::Uuid UuidOrNull(const Object& object) noexcept
{
    try {
        return object.GetUuid();
    } catch (...) {
        return ara::rest::Uuid();
    }
}

template <typename Object>
bool NameIs(const Object& object, const std::string& name) noexcept
{
    try {
        return object.GetName() == name;
    } catch (...) {
        return false;
    }
}

inline void LogFailure(ara::log::Logger& logger, const char* what, const char* detail) noexcept
{
    try {
        logger.LogError() << what << detail;
    } catch (...) {
    }
}

// Runs a callback of a parent for a child; what it throws is logged.
template <typename Callback, typename Child>
void RunChildCallback(ara::log::Logger& logger, const char* what, const Callback& callback,
                      const std::shared_ptr<Child>& child) noexcept
{
    try {
        callback(child);
    } catch (const std::exception& error) {
        LogFailure(logger, what, error.what());
    } catch (...) {
        LogFailure(logger, what, "unknown exception");
    }
}

} // namespace detail

template <typename T>
class Container {
public:
    using Child = std::shared_ptr<T>;
    using List = std::vector<Child, ara::rest::StdAllocator<Child>>;
    using iterator = typename List::iterator;
    using Mutex = std::recursive_mutex;

    // Changes whose calls may wait in the queue for threads that may wait
    // (see the note at the top).
    static constexpr std::size_t kMaxQueuedChanges = detail::ChildCalls::kMaxQueued;

    // A hold of the container's lock. It keeps the mutex it took alive, so
    // it stays valid across a SetMutex of the container. It is let go on
    // the thread that took it.
    class Lock {
    public:
        Lock() = default;
        Lock(Lock&&) noexcept = default;
        // Unlocks what it held before it lets go of that mutex.
        Lock& operator=(Lock&& other) noexcept
        {
            if (this != &other) {
                Release();
                m_lock = std::move(other.m_lock);
                m_mutex = std::move(other.m_mutex);
            }
            return *this;
        }
        ~Lock() { Release(); }
        bool OwnsLock() const { return m_lock.owns_lock(); }

    private:
        friend class Container;
        Lock(std::shared_ptr<Mutex> mutex, std::unique_lock<Mutex> lock)
            : m_mutex(std::move(mutex)), m_lock(std::move(lock))
        {
            detail::CountHeldLock();
        }
        // Unlocked first, then the mutex released. The last lock of ours
        // this thread lets go of makes the calls it owes.
        void Release() noexcept
        {
            if (m_lock.owns_lock()) {
                m_lock.unlock();
                detail::UncountHeldLock();
            }
        }
        std::shared_ptr<Mutex> m_mutex;
        std::unique_lock<Mutex> m_lock;
    };

    Container()
        : m_children(ara::rest::StdAllocator<Child>(ara::rest::GetDefaultAllocator())),
          m_mutex(ara::rest::MakeSharedPointer<Mutex>()),
          m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")),
          m_calls(std::make_shared<detail::ChildCalls>(m_logger))
    {
    }
    virtual ~Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    virtual std::size_t GetChildCount() const
    {
        const auto lock = LockChildren();
        return m_children.size();
    }
    // The same count, under the name the client objects use.
    std::size_t GetSize() const { return GetChildCount(); }

    virtual std::shared_ptr<BaseXObject> FindByUuidRecursive(const ara::rest::Uuid& id)
    {
        return FindByUuidRecursive(id.ToString());
    }
    virtual std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) = 0;
    virtual std::shared_ptr<BaseXObject> FindByUriRecursive(const ara::rest::Uri& uri)
    {
        return FindByUriRecursive(uri.ToString(false));
    }
    virtual std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) = 0;
    virtual std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) = 0;

    // The lock of the list (and, once attached, of the whole tree).
    Lock LockChildren() const
    {
        for (;;) {
            auto mutex = GetMutex();
            std::unique_lock<Mutex> lock(*mutex);
            if (GetMutex() == mutex) {
                return Lock(std::move(mutex), std::move(lock));
            }
            // SetMutex swapped it while this thread waited: take the new one.
        }
    }
    std::shared_ptr<Mutex> GetMutex() const
    {
        std::lock_guard guard(m_mutex_pointer_guard);
        return m_mutex;
    }
    // Makes `mutex` the lock of this container; the old one is held while
    // they are swapped. An empty pointer is refused (std::invalid_argument).
    void SetMutex(std::shared_ptr<Mutex> mutex)
    {
        if (!mutex) {
            throw std::invalid_argument("A container needs a mutex");
        }
        const auto old = LockChildren();
        std::lock_guard guard(m_mutex_pointer_guard);
        m_mutex.swap(mutex);
        // The old mutex is released by `old`; `mutex` now holds it too.
    }

    // Positions; valid only while the caller holds LockChildren().
    iterator begin() { return m_children.begin(); }
    iterator end() { return m_children.end(); }

    // A copy of the list, for walking the children without the lock.
    List GetChildren() const
    {
        const auto lock = LockChildren();
        return m_children;
    }

    // The first child whose name equals `name` byte for byte.
    iterator FindByName(const std::string& name)
    {
        return FindFirst([&](const T& child) { return detail::NameIs(child, name); });
    }
    // The first child whose Uuid text equals `id`.
    iterator FindByUuid(const std::string& id)
    {
        return FindFirst([&](const T& child) {
            const auto own = detail::UuidOrNull(child);
            return !own.IsNull() && own.ToString() == id;
        });
    }
    // The first child whose Uri matches by the rule of detail::UriMatches.
    iterator FindByUri(const ara::rest::Uri& uri)
    {
        return FindFirst([&](const T& child) { return detail::UriMatches(child.GetUri(), uri); });
    }
    // The text is read with ara::rest::Uri::Builder, whose error for a text
    // that is no Uri passes on.
    iterator FindByUri(const std::string& uri)
    {
        return FindByUri(ara::rest::Uri::Builder(uri, ara::rest::GetDefaultAllocator()).ToUri());
    }
    // The first child that is `probe` by Uuid (when the probe's is not the
    // null one) or else by Uri.
    iterator FindExisting(const Child& probe)
    {
        if (!probe) {
            return end();
        }
        const auto id = detail::UuidOrNull(*probe);
        const auto uri = probe->GetUri();
        return FindFirst([&](const T& child) { return Same(child, id, uri); });
    }

    // Each candidate that is a present child by the rule of FindExisting
    // (the same Uuid, else a matching Uri) is replaced by that child. The
    // list is indexed once under one hold of the lock: n candidates against
    // m children cost n + m look-ups, where a FindExisting for each cost n
    // times m.
    void ReplaceByExisting(List& candidates)
    {
        static_assert(std::is_base_of_v<BaseXObject, T>, "children are web-service objects");
        const auto lock = LockChildren();
        MatchIndex held;
        for (std::size_t position = 0; position < m_children.size(); ++position) {
            held.Add(m_children[position], position);
        }
        for (auto& candidate : candidates) {
            if (!candidate) {
                continue;
            }
            if (auto kept = held.Find(m_children, candidate, KeyOf(candidate))) {
                candidate = std::move(kept);
            }
        }
    }

    // Adds `child` at the end unless that very object is there already;
    // true when it was added, which the parent's post-add callback is told.
    // Either way the child is no longer marked new or deleted.
    bool Insert(const Child& child)
    {
        static_assert(std::is_base_of_v<BaseXObject, T>, "children are web-service objects");
        if (!child) {
            return false;
        }
        Change change(m_calls);
        {
            const auto lock = LockChildren();
            child->SetDeleted(false);
            child->SetNew(false);
            for (const auto& present : m_children) {
                if (present == child) {
                    return false;
                }
            }
            std::function<void()> calls = [&logger = m_logger, child] { RunPostAdd(logger, child); };
            m_children.push_back(child);
            change.Queue(std::move(calls));
        }
        change.MakeCalls();
        return true;
    }

    // Insert of `child` unless a child that is it by the rule of
    // FindExisting (the same Uuid, else a matching Uri) is there: looked
    // for and added under one hold of the lock, so that two threads adding
    // copies of one object keep one. Answers the child the list holds (the
    // one found, or `child`, which the parent's post-add callback is told).
    Child InsertUnlessExisting(const Child& child)
    {
        static_assert(std::is_base_of_v<BaseXObject, T>, "children are web-service objects");
        if (!child) {
            return {};
        }
        Change change(m_calls);
        {
            const auto lock = LockChildren();
            if (const auto found = FindExisting(child); found != end()) {
                return *found;
            }
            std::function<void()> calls = [&logger = m_logger, child] { RunPostAdd(logger, child); };
            child->SetDeleted(false);
            child->SetNew(false);
            m_children.push_back(child);
            change.Queue(std::move(calls));
        }
        change.MakeCalls();
        return child;
    }

    // Removes the child at `position` (held under LockChildren() since it
    // was found), marks it deleted and new and tells the parent's post-
    // remove callback; returns the position of the next child.
    iterator Erase(iterator position)
    {
        // The caller holds the lock, so this change never waits for room.
        Change change(m_calls);
        iterator next;
        {
            const auto lock = LockChildren();
            if (position == m_children.end()) {
                return position;
            }
            const Child child = *position;
            std::function<void()> calls;
            if (child) {
                calls = [&logger = m_logger, child, parent = child->GetParent()] {
                    RunPostRemove(logger, parent, child);
                };
            }
            next = m_children.erase(position);
            if (child) {
                child->SetDeleted(true);
                child->SetNew(true);
                change.Queue(std::move(calls));
            }
        }
        change.MakeCalls();
        return next;
    }

    // Erase of that very object, found and removed under one hold of the
    // lock, the remove callback run after it is released (also for a caller
    // that does not hold Lock()); false when it is not a child.
    bool EraseChild(const Child& child)
    {
        if (!child) {
            return false;
        }
        Change change(m_calls);
        {
            const auto lock = LockChildren();
            auto it = m_children.begin();
            while (it != m_children.end() && *it != child) {
                ++it;
            }
            if (it == m_children.end()) {
                return false;
            }
            std::function<void()> calls = [&logger = m_logger, child, parent = child->GetParent()] {
                RunPostRemove(logger, parent, child);
            };
            m_children.erase(it);
            child->SetDeleted(true);
            child->SetNew(true);
            change.Queue(std::move(calls));
        }
        change.MakeCalls();
        return true;
    }

    // That very object taken out with no remove callback, for a caller
    // that lets it go on purpose: found, erased, marked deleted and new,
    // and `let_go` run (the caller unlinks it there: its parent, its
    // client) under one hold of the lock, so that no other change of the
    // list comes between the look and the unlinking. Queues no calls, so
    // it never waits for room. False, with nothing run, when it is not a
    // child.
    template <typename LetGo>
    bool EraseChildWithoutCallback(const Child& child, LetGo&& let_go)
    {
        if (!child) {
            return false;
        }
        const auto lock = LockChildren();
        const auto it = std::find(m_children.begin(), m_children.end(), child);
        if (it == m_children.end()) {
            return false;
        }
        m_children.erase(it);
        child->SetDeleted(true);
        child->SetNew(true);
        let_go();
        return true;
    }

    // Makes the list the freshly fetched one, in its order, keeping the
    // objects already held: a fetched object that is a present child (the
    // same object, the same Uuid or a matching Uri) is replaced by that
    // child, updated with the fetched data. Only children that were not
    // in the list are reported added, and only children that left it
    // removed; a fetched list naming one object twice keeps it once.
    void Merge(const List& fetched)
    {
        static_assert(std::is_base_of_v<BaseXObject, T>, "children are web-service objects");
        Change change(m_calls);
        List next(m_children.get_allocator());
        std::vector<std::pair<Child, Child>> updates; // kept child, fetched data
        std::vector<std::pair<std::shared_ptr<BaseXObject>, Child>> removed; // parent read at the removal, child
        std::vector<Child> added;
        {
            const auto lock = LockChildren();
            std::set<const T*> placed;
            // Matching through indexes keeps a merge of n children linear
            // in n (each child's Uuid and Uri read once) instead of reading
            // them again for every fetched object.
            MatchIndex held;
            for (std::size_t position = 0; position < m_children.size(); ++position) {
                held.Add(m_children[position], position);
            }
            MatchIndex placed_index;
            for (const auto& candidate : fetched) {
                if (!candidate) {
                    continue;
                }
                const Key key = KeyOf(candidate);
                Child kept = held.Find(m_children, candidate, key);
                const bool was_present = static_cast<bool>(kept);
                if (!kept) {
                    // Not held before; may still be named twice in this fetch.
                    kept = placed_index.Find(next, candidate, key);
                }
                if (!kept) {
                    kept = candidate;
                }
                if (kept != candidate) {
                    updates.emplace_back(kept, candidate);
                }
                if (!placed.insert(kept.get()).second) {
                    continue;
                }
                kept->SetDeleted(false);
                kept->SetNew(false);
                next.push_back(kept);
                placed_index.Add(kept, next.size() - 1);
                if (!was_present) {
                    added.push_back(kept);
                }
            }
            for (const auto& child : m_children) {
                if (child && placed.count(child.get()) == 0) {
                    child->SetDeleted(true);
                    child->SetNew(true);
                    removed.emplace_back(child->GetParent(), child);
                }
            }
            m_children.swap(next);
            if (updates.empty() && removed.empty() && added.empty()) {
                return;
            }
            // The calls are made once the lock is let go, in this order;
            // each one's failure is logged and the others still run.
            std::function<void()> calls = [&logger = m_logger, updates = std::move(updates),
                                           removed = std::move(removed), added = std::move(added)] {
                for (const auto& [kept, data] : updates) {
                    RunUpdate(logger, kept, data);
                }
                for (const auto& [parent, child] : removed) {
                    detail::ChildCalls::Guarded(logger, [&] { RunPostRemove(logger, parent, child); });
                }
                for (const auto& child : added) {
                    detail::ChildCalls::Guarded(logger, [&] { RunPostAdd(logger, child); });
                }
            };
            change.Queue(std::move(calls));
        }
        change.MakeCalls();
    }

protected:
    ara::log::Logger& GetContainerLogger() const { return m_logger; }

private:
    template <typename Predicate>
    iterator FindFirst(Predicate matches)
    {
        static_assert(std::is_base_of_v<BaseXObject, T>, "children are web-service objects");
        const auto lock = LockChildren();
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if (*it && matches(**it)) {
                return it;
            }
        }
        return m_children.end();
    }

    static bool Same(const T& child, const ara::rest::Uuid& id, const ara::rest::Uri& uri)
    {
        if (!id.IsNull() && detail::UuidOrNull(child) == id) {
            return true;
        }
        return detail::UriMatches(child.GetUri(), uri);
    }

    // What a child is matched by: its Uuid text (empty for the null one),
    // whether its Uri has a scheme, its encoded text and its plain path.
    struct Key {
        std::string id;
        bool valid_uri = false;
        bool has_scheme = false;
        std::string uri;
        std::string path;
    };
    static Key KeyOf(const Child& child)
    {
        Key key;
        const auto id = detail::UuidOrNull(*child);
        if (!id.IsNull()) {
            key.id = id.ToString();
        }
        try {
            const auto uri = child->GetUri();
            key.valid_uri = true;
            key.has_scheme = uri.HasScheme();
            key.uri = uri.ToString(true);
            key.path = uri.GetPath().ToString(false);
        } catch (...) {
            // A "uri" that is no Uri matches by Uuid only.
        }
        return key;
    }

    // Positions in a list by the rule of Match: the object itself, else the
    // first entry equal by Uuid or matching by Uri (detail::UriMatches:
    // equal texts when both or neither have a scheme, else equal paths).
    class MatchIndex {
    public:
        void Add(const Child& child, std::size_t position)
        {
            if (!child) {
                return;
            }
            m_self.emplace(child.get(), position);
            const Key key = KeyOf(child);
            if (!key.id.empty()) {
                m_by_id.emplace(key.id, position);
            }
            if (key.valid_uri) {
                (key.has_scheme ? m_uri_with_scheme : m_uri_without).emplace(key.uri, position);
                (key.has_scheme ? m_path_with_scheme : m_path_without).emplace(key.path, position);
            }
        }
        Child Find(const List& list, const Child& candidate, const Key& key) const
        {
            if (const auto self = m_self.find(candidate.get()); self != m_self.end()) {
                return list[self->second];
            }
            std::size_t first = list.size();
            const auto earliest = [&](const std::unordered_map<std::string, std::size_t>& index,
                                      const std::string& text) {
                if (const auto found = index.find(text); found != index.end() && found->second < first) {
                    first = found->second;
                }
            };
            if (!key.id.empty()) {
                earliest(m_by_id, key.id);
            }
            if (key.valid_uri) {
                earliest(key.has_scheme ? m_uri_with_scheme : m_uri_without, key.uri);
                earliest(key.has_scheme ? m_path_without : m_path_with_scheme, key.path);
            }
            return first < list.size() ? list[first] : Child();
        }

    private:
        // emplace keeps the first position of a key.
        std::unordered_map<const T*, std::size_t> m_self;
        std::unordered_map<std::string, std::size_t> m_by_id;
        std::unordered_map<std::string, std::size_t> m_uri_with_scheme;
        std::unordered_map<std::string, std::size_t> m_uri_without;
        std::unordered_map<std::string, std::size_t> m_path_with_scheme;
        std::unordered_map<std::string, std::size_t> m_path_without;
    };

    // The calls hold the logger, not the container: the thread that makes
    // them may do so after the container is gone (detail/child_calls.h).
    static void RunPostAdd(ara::log::Logger& logger, const Child& child)
    {
        if (const auto parent = child->GetParent()) {
            if (const auto callback = parent->GetPostAddCallback()) {
                detail::RunChildCallback(logger, "PostAddCallback throws ", callback, child);
            }
        }
    }

    static void RunPostRemove(ara::log::Logger& logger, const std::shared_ptr<BaseXObject>& parent, const Child& child)
    {
        if (parent) {
            if (const auto callback = parent->GetPostRemoveCallback()) {
                detail::RunChildCallback(logger, "PostRemoveCallback throws ", callback, child);
            }
        }
    }

    static void RunUpdate(ara::log::Logger& logger, const Child& kept, const Child& data) noexcept
    {
        try {
            if (const auto graph = data->ToOGM()) {
                kept->Update(*graph);
            }
        } catch (const std::exception& error) {
            detail::LogFailure(logger, "Update of a merged child throws ", error.what());
        } catch (...) {
            detail::LogFailure(logger, "Update of a merged child throws ", "unknown exception");
        }
    }

    using Change = detail::ChildCalls::Change;

    List m_children;
    mutable std::mutex m_mutex_pointer_guard;
    std::shared_ptr<Mutex> m_mutex;
    ara::log::Logger& m_logger;
    // The calls of the changes, in turn; shared with the threads that owe
    // some of them.
    std::shared_ptr<detail::ChildCalls> m_calls;
};

} // namespace wexa
