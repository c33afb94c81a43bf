#include "sfw/mapping/Array/ArrayIndexManager.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Mapping {
namespace Array {

bool ArrayIndexManager::removeArray(uint32_t arrayMappingId) { return m_arrayIndexMap.erase(arrayMappingId) > 0; }

ArrayIndexType_t ArrayIndexManager::newIndex(uint32_t arrayMappingId)
{
    IndexType& entry = m_arrayIndexMap[arrayMappingId];
    IndexListType& used = entry.second;
    // After a wrap of the counter the next values may still be in use: skip
    // them rather than hand out one index for two items.
    if (used.size() > UINT32_MAX) {
        throw Poco::RangeException("no free array index", std::to_string(arrayMappingId));
    }
    ArrayIndexType_t result = entry.first;
    while (used.count(result) != 0) {
        ++result;
    }
    entry.first = result + 1;
    used.insert(result);
    return result;
}

bool ArrayIndexManager::removeIndex(uint32_t arrayMappingId, ArrayIndexType_t index)
{
    auto it = m_arrayIndexMap.find(arrayMappingId);
    if (it == m_arrayIndexMap.end()) {
        return false;
    }
    return it->second.second.erase(index) > 0;
}

bool ArrayIndexManager::existsIndex(uint32_t arrayMappingId, ArrayIndexType_t index)
{
    auto it = m_arrayIndexMap.find(arrayMappingId);
    return it != m_arrayIndexMap.end() && it->second.second.count(index) != 0;
}

IndexListTypeIterator ArrayIndexManager::cbegin(uint32_t arrayMappingId)
{
    return getBeginAndEnd(arrayMappingId).first;
}

IndexListTypeIterator ArrayIndexManager::cend(uint32_t arrayMappingId) { return getBeginAndEnd(arrayMappingId).second; }

IndexListTypeIteratorPair ArrayIndexManager::getBeginAndEnd(uint32_t arrayMappingId)
{
    auto it = m_arrayIndexMap.find(arrayMappingId);
    if (it == m_arrayIndexMap.end()) {
        return IndexListTypeIteratorPair(m_emptyIndexList.cbegin(), m_emptyIndexList.cend());
    }
    const IndexListType& used = it->second.second;
    return IndexListTypeIteratorPair(used.cbegin(), used.cend());
}

} // namespace Array
} // namespace Mapping
} // namespace Wexa
