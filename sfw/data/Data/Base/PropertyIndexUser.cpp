#include "sfw/data/Data/Base/PropertyIndexUser.h"

#include "DataLog.h"
#include "sfw/data/Data/Base/Object.h"
#include "sfw/data/Data/Base/PropertyIndex.h"

#include <atomic>
#include <mutex>

namespace Wexa {
namespace Data {
namespace Base {

void indexLog(bool warning, const std::string& text)
{
    if (warning) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, text);
    } else {
        SFW_DATA_LOG(Poco::Message::PRIO_DEBUG, text);
    }
}

namespace detail {

namespace {

std::mutex insertHookMutex;
std::function<void(IndexInsertStep, const PropertyBase*)> insertHook;
std::atomic<bool> insertHooked{false};

}  // namespace

void setIndexInsertHook(std::function<void(IndexInsertStep, const PropertyBase*)> hook)
{
    std::lock_guard<std::mutex> lock(insertHookMutex);
    insertHooked = static_cast<bool>(hook);
    insertHook = std::move(hook);
}

void indexInsertStep(IndexInsertStep step, const PropertyBase* property)
{
    if (!insertHooked.load()) {
        return;
    }
    std::function<void(IndexInsertStep, const PropertyBase*)> hook;
    {
        std::lock_guard<std::mutex> lock(insertHookMutex);
        hook = insertHook;
    }
    if (hook) {
        hook(step, property);
    }
}

}  // namespace detail

std::vector<std::string> PropertyIndexUser::getPropertyKeys() const
{
    Poco::Mutex::ScopedLock lock(m_mutexIndexes);
    std::vector<std::string> keys;
    keys.reserve(m_indexes.size());
    for (const auto& entry : m_indexes) {
        keys.push_back(entry.first);
    }
    return keys;
}

PropertyIndexReferenceMap PropertyIndexUser::snapshot() const
{
    Poco::Mutex::ScopedLock lock(m_mutexIndexes);
    return m_indexes;
}

PropertyIndexQuery::result_type PropertyIndexUser::find(const PropertyIndexQuery& query) const
{
    // The query runs over shared copies of the index pointers; each index
    // guards its own entries.
    const PropertyIndexReferenceMap indexes = snapshot();
    return query(indexes);
}

PropertyIndexBasePtr PropertyIndexUser::indexFor(const PropertyKey& key) const
{
    Poco::Mutex::ScopedLock lock(m_mutexIndexes);
    auto it = m_indexes.find(key);
    return it == m_indexes.end() ? PropertyIndexBasePtr() : it->second;
}

bool PropertyIndexUser::registerPropertyAtIndex(PropertyBase* property)
{
    if (property == nullptr || property->getParent() == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "AbstractResource: Tried to register invalid element property.");
        return false;
    }
    PropertyIndexBasePtr index;
    {
        Poco::Mutex::ScopedLock lock(m_mutexIndexes);
        auto it = m_indexes.find(property->getKey());
        if (it == m_indexes.end()) {
            SFW_DATA_LOG(Poco::Message::PRIO_TRACE, "Register Property " + property->getKey() + " of " +
                                                        property->getParent()->getType().identifier());
            it = m_indexes.emplace(property->getKey(), property->createIndex()).first;
        }
        index = it->second;
    }
    return index->insert(property);
}

bool PropertyIndexUser::unregisterPropertyAtIndex(PropertyBase* property)
{
    if (property == nullptr || property->getParent() == nullptr) {
        SFW_DATA_LOG(Poco::Message::PRIO_ERROR, "AbstractResource: Tried to unregister invalid element property.");
        return false;
    }
    PropertyIndexBasePtr index = indexFor(property->getKey());
    if (index.isNull()) {
        SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "Found no index for property " + property->getKey() + " of " +
                                                      property->getParent()->getType().identifier());
        return true;
    }
    return index->remove(property->getParent());
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa
