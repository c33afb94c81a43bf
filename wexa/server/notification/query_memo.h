#pragma once

// wexa::QueryMemo: the websocket answers a change notification built from
// the list queries it ran for its hashes, kept for the websocket reads the
// same notification runs next, so that a change runs each distinct list
// query once instead of once for the hash and once more for the message.
//
// A memo belongs to one thread and one run of the controller's Notify (a
// Scope on that thread's stack, under the server's tree lock). A read takes
// exactly what its hash was worked out from, so the bytes a subscriber gets
// and the hash its subscription keeps always agree. Nodes keep and take
// results only while their reads run nothing of the application
// (ServerXObject::HasDefaultReadCallbacks), so between the hash and the
// read no callback can change what the query shows. A change notified on
// the same thread meanwhile (a nested Scope) drops every result of the
// notifications it runs inside: they may show the data from before it.
// Changes on other threads wait for the tree lock to be notified; they are
// sent by their own notification, which compares with the hash that went
// out.

#include <string>
#include <vector>

#include "nodes/ws_answer.h"

namespace wexa {

class QueryMemo {
public:
    // A read's answer, built whole: its hash is the query hash.
    using Result = nodes::WsAnswer;

    // The memo of one notification on this thread, from construction to
    // destruction.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class QueryMemo;
        struct Entry {
            const void* node;
            std::string uri;
            Result result;
        };
        Scope* m_outer;
        std::vector<Entry> m_entries;
    };

    // Whether a notification runs on this thread: results are kept only then.
    static bool IsActive();
    // Keeps `result` of `node`'s query of `uri` (its encoded text) for this
    // thread's notification; nothing without one.
    static void Keep(const void* node, std::string uri, Result result);
    // The result kept for `node` and `uri`, taken out (it is given once);
    // an empty one when there is none.
    static Result Take(const void* node, const std::string& uri);

private:
    // The entry of `node` and `uri` in this thread's memo, which is there.
    static std::vector<Scope::Entry>::iterator Find(const void* node, const std::string& uri);
};

} // namespace wexa
