/*
 * Remembers the answers to action, service and security level queries in three stores, newest
 * entry first. One shared queue records the kind of each stored answer in order of arrival, so the
 * size limit covers the three stores together. A single mutex guards stores, queue and generation
 * number. A caller takes the generation before it asks for an answer and hands it back when
 * storing, which keeps an answer obtained before a clear out of the cleared cache.
 */
#include "engine.h"

namespace capability_query_if {

using qlt_logging::QLTLogging;

bool CapabilityQueryCache::IsEqual(const QueryAction& a, const QueryAction& b)
{
    return a.domain == b.domain && a.protocol == b.protocol && a.service == b.service && a.resource == b.resource &&
           a.action == b.action;
}

// The port takes part in the match, so one service on two ports has two separate answers.
bool CapabilityQueryCache::IsEqual(const QueryService& a, const QueryService& b)
{
    return a.domain == b.domain && a.protocol == b.protocol && a.service == b.service && a.port == b.port;
}

namespace {

// Scans from the front, where the store methods insert, so when a query was stored twice the later
// answer wins. On a miss `answer` keeps the caller's value.
template <typename Store, typename Query, typename Answer>
bool find(const Store& store, const Query& query, Answer& answer)
{
    for (const auto& [stored, value] : store) {
        if (CapabilityQueryCache::IsEqual(stored, query)) {
            answer = value;
            return true;
        }
    }
    return false;
}

} // namespace

bool CapabilityQueryCache::GetActionPermittedResult(const QueryAction& query, bool& allowed)
{
    std::lock_guard lock(mMutex);
    if (find(mActionResults, query, allowed)) {
        QLTLogging::LogDebug(mLogger.SubLog("Cache: result found for action query: ") + std::to_string(allowed));
        return true;
    }
    QLTLogging::LogDebug(mLogger.SubLog("No result for action query found"));
    return false;
}

bool CapabilityQueryCache::GetServicePermittedResult(const QueryService& query, bool& allowed)
{
    std::lock_guard lock(mMutex);
    if (find(mServiceResults, query, allowed)) {
        QLTLogging::LogDebug(mLogger.SubLog("result found for service query: ") + std::to_string(allowed));
        return true;
    }
    QLTLogging::LogDebug(mLogger.SubLog("No result for service query found"));
    return false;
}

bool CapabilityQueryCache::GetSecurityLevelResult(const QueryService& query, SecurityLevel& level)
{
    std::lock_guard lock(mMutex);
    if (find(mSecurityLevelResults, query, level)) {
        QLTLogging::LogDebug(mLogger.SubLog("result found for security level query: ") +
                             std::to_string(static_cast<int>(level)));
        return true;
    }
    QLTLogging::LogDebug(mLogger.SubLog("No result for security level query found"));
    return false;
}

void CapabilityQueryCache::StoreActionPermittedResult(const QueryAction& query, bool allowed,
                                                      std::uint64_t askedIn)
{
    // A limit of zero or less turns storing off, which also keeps the cast below from turning a
    // negative limit into a huge one.
    if (mMaxSize <= 0) {
        return;
    }
    std::lock_guard lock(mMutex);
    // Checked under the same lock as the insertion, so no clear can slip in between.
    if (Outdated(askedIn)) {
        return;
    }
    mActionResults.emplace_front(query, allowed);
    mQueryOrder.push_back(ACTION_QUERY);
    if (mQueryOrder.size() > static_cast<std::size_t>(mMaxSize)) {
        RemoveOldestCacheEntry();
    }
    QLTLogging::LogDebug(mLogger.SubLog("Action query result added"));
}

void CapabilityQueryCache::StoreServicePermittedResult(const QueryService& query, bool allowed,
                                                       std::uint64_t askedIn)
{
    if (mMaxSize <= 0) {
        return;
    }
    std::lock_guard lock(mMutex);
    if (Outdated(askedIn)) {
        return;
    }
    mServiceResults.emplace_front(query, allowed);
    mQueryOrder.push_back(SERVICE_QUERY);
    if (mQueryOrder.size() > static_cast<std::size_t>(mMaxSize)) {
        RemoveOldestCacheEntry();
    }
    QLTLogging::LogDebug(mLogger.SubLog("Service query result added"));
}

void CapabilityQueryCache::StoreSecurityLevelResult(const QueryService& query, SecurityLevel level,
                                                    std::uint64_t askedIn)
{
    if (mMaxSize <= 0) {
        return;
    }
    std::lock_guard lock(mMutex);
    if (Outdated(askedIn)) {
        return;
    }
    mSecurityLevelResults.emplace_front(query, level);
    mQueryOrder.push_back(SECURITY_LEVEL_QUERY);
    if (mQueryOrder.size() > static_cast<std::size_t>(mMaxSize)) {
        RemoveOldestCacheEntry();
    }
    QLTLogging::LogDebug(mLogger.SubLog("Security level query result added"));
}

// The caller must hold mMutex. The head of the queue names the store to shorten, and the back of
// that store is its oldest answer. With a limit of 2, storing action A, service S and action B
// makes the queue action, service, action; its head says action, so A goes.
void CapabilityQueryCache::RemoveOldestCacheEntry()
{
    if (mQueryOrder.empty()) {
        return;
    }
    QLTLogging::LogDebug(mLogger.SubLog("max size exceeded, removing oldest query result"));
    const QueryType oldest = mQueryOrder.front();
    mQueryOrder.pop_front();
    if (oldest == ACTION_QUERY) {
        mActionResults.pop_back();
    } else if (oldest == SERVICE_QUERY) {
        mServiceResults.pop_back();
    } else {
        mSecurityLevelResults.pop_back();
    }
}

std::uint64_t CapabilityQueryCache::Generation()
{
    std::lock_guard lock(mMutex);
    return mGeneration;
}

// The caller must hold mMutex. ANY_GENERATION skips the check. If a query is asked in generation 4
// and a clear moves the cache to 5, its answer arrives with 4 and is dropped.
bool CapabilityQueryCache::Outdated(std::uint64_t askedIn) const
{
    if (askedIn == ANY_GENERATION || askedIn == mGeneration) {
        return false;
    }
    QLTLogging::LogDebug(mLogger.SubLog("result asked before the cache was cleared not stored"));
    return true;
}

void CapabilityQueryCache::ClearCache()
{
    std::lock_guard lock(mMutex);
    ++mGeneration;
    mActionResults.clear();
    mServiceResults.clear();
    mSecurityLevelResults.clear();
    // The queue has to be emptied with the stores, or a later removal could call pop_back on an
    // empty one.
    mQueryOrder.clear();
    QLTLogging::LogDebug(mLogger.SubLog("Cache cleared"));
}

} // namespace capability_query_if
