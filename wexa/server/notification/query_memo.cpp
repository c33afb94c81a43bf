/*
 * Chains the scopes open on one thread, innermost first, through a thread-local pointer; results
 * are kept in and taken from the innermost scope alone. Opening a scope empties those around it
 * and closing it makes the next outer one current again, so scopes must end in reverse order of
 * construction.
 */
#include "notification/query_memo.h"

#include <algorithm>
#include <utility>

namespace wexa {

namespace {

thread_local QueryMemo::Scope* t_current = nullptr;

} // namespace

std::vector<QueryMemo::Scope::Entry>::iterator QueryMemo::Find(const void* node, const std::string& uri)
{
    auto& entries = t_current->m_entries;
    return std::find_if(entries.begin(), entries.end(),
                        [&](const Scope::Entry& entry) { return entry.node == node && entry.uri == uri; });
}

QueryMemo::Scope::Scope() : m_outer(t_current)
{
    for (Scope* outer = m_outer; outer != nullptr; outer = outer->m_outer) {
        outer->m_entries.clear();
    }
    t_current = this;
}

QueryMemo::Scope::~Scope()
{
    t_current = m_outer;
}

bool QueryMemo::IsActive()
{
    return t_current != nullptr;
}

void QueryMemo::Keep(const void* node, std::string uri, Result result)
{
    // An empty result is ignored too, so it leaves an earlier entry of the same key in place.
    if (t_current == nullptr || !result) {
        return;
    }
    if (const auto kept = Find(node, uri); kept != t_current->m_entries.end()) {
        kept->result = std::move(result);
        return;
    }
    t_current->m_entries.push_back({node, std::move(uri), std::move(result)});
}

QueryMemo::Result QueryMemo::Take(const void* node, const std::string& uri)
{
    if (t_current == nullptr) {
        return {};
    }
    const auto kept = Find(node, uri);
    if (kept == t_current->m_entries.end()) {
        return {};
    }
    // Moved out first, because the erase destroys the entry or moves later ones over it.
    Result result = std::move(kept->result);
    t_current->m_entries.erase(kept);
    return result;
}

} // namespace wexa
