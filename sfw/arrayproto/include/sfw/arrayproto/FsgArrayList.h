#ifndef SFW_ARRAYPROTO_FSGARRAYLIST_H
#define SFW_ARRAYPROTO_FSGARRAYLIST_H

// The function side's view of a list it offers: entries linked by position
// id, iterators over the links, the source of position ids, and the delta
// context that holds a previous content while the list is rebuilt. Position
// id 0 is no entry; an unknown index is -1.

#include "sfw/arrayproto/HashMap.h"
#include "sfw/arrayproto/ZRBArrayElement.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Zrb {

class ZRBArrayListElement {
public:
    using Ptr = Poco::SharedPtr<ZRBArrayListElement>;

    void takeParams(int prev, int next, int id, int absPos, const std::string& entryId, ZRBArrayElement::Ptr record)
    {
        prevZrbPosID = prev;
        nextZrbPosID = next;
        zrbPosID = id;
        absPosition = absPos;
        elementAnchorID = entryId;
        listElement = record;
    }

    int prevZrbPosID = 0;
    int nextZrbPosID = 0;
    int zrbPosID = 0;
    int absPosition = 0;
    std::string elementAnchorID;
    ZRBArrayElement::Ptr listElement;
};

using FsgPositionTable = Util::HashMap<uint32_t, ZRBArrayListElement::Ptr>;
using FsgEntryTable = Util::HashMap<std::string, uint32_t>;

class IFsgArrayListIterator {
public:
    using Ptr = Poco::SharedPtr<IFsgArrayListIterator>;
    virtual ~IFsgArrayListIterator() = default;
    // Past the end: Poco::NullPointerException.
    virtual ZRBArrayElement::Ptr next() = 0;
    virtual ZRBArrayListElement::Ptr nextArrayListElement() = 0;
    virtual ZRBArrayListElement::Ptr currentArrayListElement() = 0;
    virtual bool hasNext() = 0;
};

class ZRBArrayListIterator : public IFsgArrayListIterator {
public:
    ZRBArrayListIterator(ZRBArrayListElement::Ptr start, Poco::SharedPtr<FsgPositionTable> table, bool forward);
    ZRBArrayElement::Ptr next() override;
    ZRBArrayListElement::Ptr nextArrayListElement() override;
    ZRBArrayListElement::Ptr currentArrayListElement() override { return _currentElement; }
    bool hasNext() override { return !_currentElement.isNull(); }

private:
    ZRBArrayListElement::Ptr _currentElement;
    Poco::SharedPtr<FsgPositionTable> _zrbPosIDhashMap;
    bool _forward;
};

class IFsgArrayListIdGenerator {
public:
    using Ptr = Poco::SharedPtr<IFsgArrayListIdGenerator>;
    virtual ~IFsgArrayListIdGenerator() = default;
    virtual int createZRBPosID(const std::string& entryId) = 0;
    virtual void reset() = 0;
    virtual bool isZRBPosIDValid(int id, const std::string& entryId) = 0;
    virtual bool isLongID() = 0;
};

// Hands out minID, minID + 1, ..., minID + maxID - 1, then minID again.
class FsgArrayListGenericIdGenerator : public IFsgArrayListIdGenerator {
public:
    FsgArrayListGenericIdGenerator(int maxID, int minID);
    int createZRBPosID(const std::string& entryId) override;
    void reset() override { _nextID = 0; }
    // Ids above 255 only once 255 ids have been handed out.
    bool isZRBPosIDValid(int id, const std::string& entryId) override;
    bool isLongID() override { return _nextID > 255; }

private:
    const uint32_t _maxID;
    const uint32_t _minID;
    uint32_t _nextID = 0;
};

class IFsgArrayListElementComparator {
public:
    virtual ~IFsgArrayListElementComparator() = default;
    // -1 when the records are equal for the display units; may widen
    // `recordAddress` to cover the changes found so far.
    virtual int compare(const ZRBArrayElement::Ptr& current, const ZRBArrayElement::Ptr& previous,
                        int& recordAddress) = 0;
};

class FsgArrayDeltaContext {
public:
    using Ptr = Poco::SharedPtr<FsgArrayDeltaContext>;
    using ListPtr = Poco::SharedPtr<std::vector<ZRBArrayListElement::Ptr>>;

    FsgArrayDeltaContext(Poco::SharedPtr<FsgPositionTable> table, ZRBArrayListElement::Ptr first,
                         IFsgArrayListElementComparator* comparator);

    IFsgArrayListElementComparator* getComparator() const { return _comparator; }
    ListPtr getAddedElements() const { return addedElements; }
    ListPtr getRemovedElements() const { return removedElements; }
    ListPtr getChangedElements() const { return changedElements; }
    IFsgArrayListIterator::Ptr getIterator() const;
    bool containsZrbPosID(uint32_t id) const { return _zrbPosIDhashMap->containsKey(id); }

    static int getZRBIdOfElement(const ZRBArrayListElement::Ptr& entry);
    static int getNextZRBIdOfElement(const ZRBArrayListElement::Ptr& entry);
    static int getPrevZRBIdOfElement(const ZRBArrayListElement::Ptr& entry);
    static ZRBArrayElement::Ptr getZRBArrayElement(const ZRBArrayListElement::Ptr& entry);

private:
    Poco::SharedPtr<FsgPositionTable> _zrbPosIDhashMap;
    ZRBArrayListElement::Ptr _firstElement;
    IFsgArrayListElementComparator* _comparator;
    ListPtr addedElements;
    ListPtr removedElements;
    ListPtr changedElements;
};

class IFsgArrayList {
public:
    using Ptr = Poco::SharedPtr<IFsgArrayList>;
    struct ListInvalid {
        enum : int { ZRB_POS_ID = 0, INDEX_OF_POS = -1 };
    };

    virtual ~IFsgArrayList() = default;
    virtual int firstZRBPosID() = 0;
    virtual int lastZRBPosID() = 0;
    virtual int previousZrbPosID(int id) = 0;
    virtual int nextZrbPosID(int id) = 0;
    virtual int nextZrbPosID(int id, int offset) = 0;
    virtual int getIndexOfZrbPosId(int id) = 0;
    virtual int numberOfElementsInDirection(int id, bool backward, int numberOfElements) = 0;
    virtual int getSize() = 0;
    virtual IFsgArrayListIdGenerator::Ptr getIDGenerator() = 0;
    virtual ZRBArrayElement::Ptr getElement(int id) = 0;
    virtual int putElement(const std::string& entryId, ZRBArrayElement::Ptr record) = 0;
    virtual int putElement(const std::string& entryId, const std::string& alternativeEntryId,
                           ZRBArrayElement::Ptr record) = 0;
    virtual IFsgArrayListIterator::Ptr getForwardIteratorStartingAt(int id) = 0;
    virtual IFsgArrayListIterator::Ptr getBackwardIteratorStartingAt(int id) = 0;
    virtual FsgArrayDeltaContext::Ptr createNewDeltaContext(IFsgArrayListElementComparator* comparator) = 0;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
