#include "notification/query_memo.h"

#include <algorithm>
#include <utility>

namespace wexa {

namespace {

thread_local QueryMemo::Scope* t_current = nullptr;

} // namespace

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
    if (t_current == nullptr || !result.query) {
        return;
    }
    auto& entries = t_current->m_entries;
    const auto kept = std::find_if(entries.begin(), entries.end(),
                                   [&](const Scope::Entry& entry) { return entry.node == node && entry.uri == uri; });
    if (kept != entries.end()) {
        kept->result = std::move(result);
        return;
    }
    entries.push_back({node, std::move(uri), std::move(result)});
}

QueryMemo::Result QueryMemo::Take(const void* node, const std::string& uri)
{
    if (t_current == nullptr) {
        return {};
    }
    auto& entries = t_current->m_entries;
    const auto kept = std::find_if(entries.begin(), entries.end(),
                                   [&](const Scope::Entry& entry) { return entry.node == node && entry.uri == uri; });
    if (kept == entries.end()) {
        return {};
    }
    Result result = std::move(kept->result);
    entries.erase(kept);
    return result;
}

} // namespace wexa
