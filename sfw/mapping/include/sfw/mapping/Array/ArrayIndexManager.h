#pragma once

// Generic item indexes of mapped arrays: every item of an array mapping gets
// an index of its own that stays stable while other items come and go. Each
// technology (service items, ZRB positions, context items) translates it
// through its per-array converter.

#include "sfw/mapping/DataHandler/ArrayTypes.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace Wexa {
namespace Mapping {
namespace Array {

typedef std::set<ArrayIndexType_t> IndexListType;
typedef IndexListType::const_iterator IndexListTypeIterator;
typedef std::pair<IndexListTypeIterator, IndexListTypeIterator> IndexListTypeIteratorPair;

class IArrayIndexManager {
public:
    virtual ~IArrayIndexManager() = default;
    virtual bool removeArray(uint32_t arrayMappingId) = 0;
    virtual ArrayIndexType_t newIndex(uint32_t arrayMappingId) = 0;
    virtual bool removeIndex(uint32_t arrayMappingId, ArrayIndexType_t index) = 0;
    virtual bool existsIndex(uint32_t arrayMappingId, ArrayIndexType_t index) = 0;
    virtual IndexListTypeIterator cbegin(uint32_t arrayMappingId) = 0;
    virtual IndexListTypeIterator cend(uint32_t arrayMappingId) = 0;
    virtual IndexListTypeIteratorPair getBeginAndEnd(uint32_t arrayMappingId) = 0;
};

// Indexes of one array are handed out 0, 1, 2, ... in call order; a removed
// index is never handed out again (until the whole array is removed), so a
// stale index held by a technology cannot name a newer item. When an array's
// counter has used up all 2^32 values newIndex skips indexes still in use
// and throws Poco::RangeException once none is free.
class ArrayIndexManager : public IArrayIndexManager {
public:
    ArrayIndexManager() = default;

    bool removeArray(uint32_t arrayMappingId) override;
    ArrayIndexType_t newIndex(uint32_t arrayMappingId) override;
    bool removeIndex(uint32_t arrayMappingId, ArrayIndexType_t index) override;
    bool existsIndex(uint32_t arrayMappingId, ArrayIndexType_t index) override;
    IndexListTypeIterator cbegin(uint32_t arrayMappingId) override;
    IndexListTypeIterator cend(uint32_t arrayMappingId) override;
    IndexListTypeIteratorPair getBeginAndEnd(uint32_t arrayMappingId) override;

private:
    // (next index to hand out, indexes in use)
    typedef std::pair<ArrayIndexType_t, IndexListType> IndexType;
    typedef std::map<uint32_t, IndexType> ArrayIndexMapType;

    ArrayIndexMapType m_arrayIndexMap;
    IndexListType m_emptyIndexList;
};

} // namespace Array
} // namespace Mapping
} // namespace Wexa
