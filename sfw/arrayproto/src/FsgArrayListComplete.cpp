/*
 * Holds an ordered list whose elements are linked by numeric ids instead of pointers, and works
 * out how it differs from its earlier content. One table maps ids to elements, the other maps
 * entry ids to numeric ids and outlives the content, so an entry that is added again can get its
 * former id. For a comparison, createNewDeltaContext() moves the old content into a context, the
 * caller refills the list with putElement(), and computeFinalDeltaContext() walks both. That walk
 * depends on the stable ids to recognise an entry.
 */
#include "sfw/arrayproto/FsgArrayListComplete.h"

#include "sfw/arrayproto/ArrayHeader.h"

#include <algorithm>
#include <cstdlib>

namespace Wexa {
namespace Zrb {

FsgArrayListComplete::FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr idGenerator)
    : _idGenerator(idGenerator),
      _zrbPosIDhashMap(new FsgPositionTable(ZRBArrayListElement::Ptr())),
      _entryIDHashMap(new FsgEntryTable(ListCompleteConstants::NOT_IN_HASH_MAP))
{
}

FsgArrayListComplete::FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr idGenerator,
                                           Poco::SharedPtr<FsgPositionTable> positions,
                                           Poco::SharedPtr<FsgEntryTable> entries)
    : _idGenerator(idGenerator), _zrbPosIDhashMap(positions), _entryIDHashMap(entries)
{
}

FsgArrayListComplete::Ptr FsgArrayListComplete::copy()
{
    // The copy starts with no elements but shares the id generator and the entry table, so an
    // entry known to one list is known to the other. Calling clear() on either therefore empties
    // the mapping for both.
    return Ptr(new FsgArrayListComplete(_idGenerator, new FsgPositionTable(ZRBArrayListElement::Ptr()),
                                        _entryIDHashMap));
}

ZRBArrayListElement::Ptr FsgArrayListComplete::entry(int id) const
{
    // Id 0 stands for "no element" and never reaches the table.
    return id == 0 ? ZRBArrayListElement::Ptr() : _zrbPosIDhashMap->get(static_cast<uint32_t>(id));
}

int FsgArrayListComplete::firstZRBPosID()
{
    return _firstElement.isNull() ? 0 : _firstElement->zrbPosID;
}

int FsgArrayListComplete::lastZRBPosID()
{
    return _lastElement.isNull() ? 0 : _lastElement->zrbPosID;
}

int FsgArrayListComplete::previousZrbPosID(int id)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    // 0 is the answer both for an unknown id and for the first element.
    return found.isNull() ? 0 : found->prevZrbPosID;
}

int FsgArrayListComplete::nextZrbPosID(int id)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    return found.isNull() ? 0 : found->nextZrbPosID;
}

int FsgArrayListComplete::nextZrbPosID(int id, int offset)
{
    IFsgArrayListIterator::Ptr it =
        offset >= 0 ? getForwardIteratorStartingAt(id) : getBackwardIteratorStartingAt(id);
    // The iterator yields the start element itself first, hence the extra step: offset 2 takes
    // three elements and returns the third. Running off either end gives 0.
    const long steps = std::labs(static_cast<long>(offset)) + 1;
    ZRBArrayElement::Ptr taken;
    for (long i = 0; i < steps; ++i) {
        if (!it->hasNext()) {
            return 0;
        }
        taken = it->next();
    }
    return taken.isNull() ? 0 : static_cast<int>(taken->getPos());
}

int FsgArrayListComplete::getIndexOfZrbPosId(int id)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    return found.isNull() ? static_cast<int>(ListCompleteConstants::INVALID_INDEX) : found->absPosition;
}

int FsgArrayListComplete::numberOfElementsInDirection(int id, bool backward, int numberOfElements)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    if (found.isNull()) {
        return 0;
    }
    // Counts the element itself in both directions. At index 3 of 10 there are 4 elements backward
    // and 7 forward, and the request is cut to that.
    return backward ? std::min(numberOfElements, found->absPosition + 1)
                    : std::min(numberOfElements, getSize() - found->absPosition);
}

ZRBArrayElement::Ptr FsgArrayListComplete::getElement(int id)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    return found.isNull() ? ZRBArrayElement::Ptr() : found->listElement;
}

std::string FsgArrayListComplete::getInternalUserId(int id)
{
    const ZRBArrayListElement::Ptr found = entry(id);
    return found.isNull() ? std::string() : found->elementAnchorID;
}

int FsgArrayListComplete::putElement(const std::string& entryId, ZRBArrayElement::Ptr record)
{
    return _putElement(entryId, getZrbPosID(entryId), record);
}

int FsgArrayListComplete::putElement(const std::string& entryId, const std::string& alternativeEntryId,
                                     ZRBArrayElement::Ptr record)
{
    int id = getZrbPosID(entryId);
    bool remap = false;
    // The alternative is tried only when the main entry id is unknown. After success both names
    // lead to the same numeric id, whichever of them was found.
    if (id == 0 && entryId != alternativeEntryId) {
        id = getZrbPosID(alternativeEntryId);
        remap = id != 0;
    }
    const int result = _putElement(entryId, id, record);
    // A refused put has changed neither table, so the mappings must stay as they are.
    if (result == 0) {
        return 0;
    }
    if (entryId != alternativeEntryId) {
        _entryIDHashMap->put(alternativeEntryId, static_cast<uint32_t>(result));
    }
    if (remap) {
        _entryIDHashMap->put(entryId, static_cast<uint32_t>(result));
    }
    return result;
}

int FsgArrayListComplete::_putElement(const std::string& entryId, int zrbPosIDToUse, ZRBArrayElement::Ptr record)
{
    int id = 0;
    if (zrbPosIDToUse != 0 && _idGenerator->isZRBPosIDValid(zrbPosIDToUse, entryId)) {
        // The id already has an element in the content; a second one would corrupt the links, so
        // the put is refused with 0.
        if (_zrbPosIDhashMap->containsKey(static_cast<uint32_t>(zrbPosIDToUse))) {
            return 0;
        }
        id = zrbPosIDToUse;
    } else {
        // Skip ids that entries of the content still hold: a wrapped
        // generator must not give two entries one id. More tries than
        // entries reach a free id whenever the generator's range has one.
        const size_t tries = _zrbPosIDhashMap->size() + 1;
        for (size_t i = 0; i < tries && id == 0; ++i) {
            const int candidate = _idGenerator->createZRBPosID(entryId);
            // A candidate of 0 cannot be used, since 0 means "no element". With 3 entries held, 4
            // different candidates include at least one that is not taken.
            if (candidate != 0 && !_zrbPosIDhashMap->containsKey(static_cast<uint32_t>(candidate))) {
                id = candidate;
            }
        }
        if (id == 0) {
            return 0;
        }
        _entryIDHashMap->put(entryId, static_cast<uint32_t>(id));
    }
    record->setPos(static_cast<uint32_t>(id));
    ZRBArrayListElement::Ptr added(new ZRBArrayListElement);
    if (_lastElement.isNull()) {
        added->takeParams(0, 0, id, 0, entryId, record);
        _firstElement = added;
    } else {
        // getSize() is read before the new entry goes into the table, so the old count becomes its
        // zero-based index: the fourth entry gets 3.
        added->takeParams(_lastElement->zrbPosID, 0, id, getSize(), entryId, record);
        _lastElement->nextZrbPosID = id;
    }
    _zrbPosIDhashMap->put(static_cast<uint32_t>(id), added);
    _lastElement = added;
    return id;
}

void FsgArrayListComplete::removeElement(int id)
{
    removeElement(entry(id));
}

void FsgArrayListComplete::removeElement(ZRBArrayListElement::Ptr removed)
{
    // The table must hold this very object. An element left over from earlier content may carry an
    // id that now belongs to another one, and unlinking it would damage the current list.
    if (removed.isNull() || _zrbPosIDhashMap->get(static_cast<uint32_t>(removed->zrbPosID)) != removed) {
        return;
    }
    ZRBArrayListElement::Ptr previous = entry(removed->prevZrbPosID);
    ZRBArrayListElement::Ptr following = entry(removed->nextZrbPosID);
    // A missing neighbour means the element was at that end, so the end pointer moves instead of a
    // link.
    if (!following.isNull()) {
        following->prevZrbPosID = removed->prevZrbPosID;
    } else {
        _lastElement = previous;
    }
    if (!previous.isNull()) {
        previous->nextZrbPosID = removed->nextZrbPosID;
    } else {
        _firstElement = following;
    }
    // The indexes behind the removed entry move up by one.
    for (ZRBArrayListElement::Ptr behind = following; !behind.isNull(); behind = entry(behind->nextZrbPosID)) {
        // Removing index 1 of five turns indexes 2, 3 and 4 into 1, 2 and 3, which makes the cost
        // grow with the entries behind.
        --behind->absPosition;
    }
    // The entry table keeps its mapping, so adding the entry again can reuse the id, though at the
    // end of the list.
    _zrbPosIDhashMap->remove(static_cast<uint32_t>(removed->zrbPosID));
}

void FsgArrayListComplete::clearContent()
{
    _firstElement = nullptr;
    _lastElement = nullptr;
    // The entry table is left alone here; clear() empties it too, after which known entries are
    // treated as new.
    _zrbPosIDhashMap->clear();
}

void FsgArrayListComplete::clear()
{
    clearContent();
    _entryIDHashMap->clear();
}

IFsgArrayListIterator::Ptr FsgArrayListComplete::getForwardIteratorStartingAt(int id)
{
    return IFsgArrayListIterator::Ptr(new ZRBArrayListIterator(entry(id), _zrbPosIDhashMap, true));
}

IFsgArrayListIterator::Ptr FsgArrayListComplete::getBackwardIteratorStartingAt(int id)
{
    return IFsgArrayListIterator::Ptr(new ZRBArrayListIterator(entry(id), _zrbPosIDhashMap, false));
}

FsgArrayDeltaContext::Ptr FsgArrayListComplete::createNewDeltaContext(IFsgArrayListElementComparator* comparator)
{
    FsgArrayDeltaContext::Ptr context(new FsgArrayDeltaContext(_zrbPosIDhashMap, _firstElement, comparator));
    // The context now holds the old table, so the list takes a new one; clearing the old table
    // would wipe out the content to compare with. The comparator is passed on as a raw pointer and
    // has to live until the comparison is done.
    _zrbPosIDhashMap = new FsgPositionTable(ZRBArrayListElement::Ptr());
    _firstElement = nullptr;
    _lastElement = nullptr;
    return context;
}

int FsgArrayListComplete::computeFinalDeltaContext(const FsgArrayDeltaContext::Ptr& contextArg,
                                                   int maxNumberOfTrackingChanges) const
{
    FsgArrayDeltaContext::Ptr context = contextArg;
    IFsgArrayListIterator::Ptr current(new ZRBArrayListIterator(_firstElement, _zrbPosIDhashMap, true));
    IFsgArrayListIterator::Ptr previous = context->getIterator();
    IFsgArrayListElementComparator* comparator = context->getComparator();
    int mostChangedRecordAddress = -1;
    int changes = 0;
    FsgArrayDeltaContext::ListPtr added = context->getAddedElements();
    FsgArrayDeltaContext::ListPtr removed = context->getRemovedElements();
    FsgArrayDeltaContext::ListPtr changed = context->getChangedElements();
    // Walks old and new content side by side. Old ids 1, 2, 3 against new 1, 3, 4 record 2 as
    // removed in this loop and 4 as added afterwards.
    while (current->hasNext() && previous->hasNext()) {
        // Stops once the limit is exceeded, not when it is reached: a limit of 2 lets a third
        // change be recorded, so the lists together hold one more than the limit when the result
        // is cut short.
        if (changes > maxNumberOfTrackingChanges) {
            break;
        }
        const ZRBArrayListElement::Ptr now = current->currentArrayListElement();
        const ZRBArrayListElement::Ptr before = previous->currentArrayListElement();
        if (now->zrbPosID == before->zrbPosID) {
            // A result of -1 means the two records are equal. The changed list receives the old
            // element, not the new one.
            if (comparator->compare(now->listElement, before->listElement, mostChangedRecordAddress) != -1) {
                changed->push_back(before);
                ++changes;
            }
            current->nextArrayListElement();
            previous->nextArrayListElement();
        } else if (!_zrbPosIDhashMap->containsKey(static_cast<uint32_t>(before->zrbPosID))) {
            removed->push_back(before);
            ++changes;
            previous->nextArrayListElement();
        } else if (!context->containsZrbPosID(static_cast<uint32_t>(now->zrbPosID))) {
            added->push_back(now);
            ++changes;
            current->nextArrayListElement();
        } else {
            // Both ids exist on both sides, so the entry has moved. Old 1, 2 against new 2, 1
            // records 1 and then 2 as changed.
            changed->push_back(before);
            ++changes;
            current->nextArrayListElement();
            previous->nextArrayListElement();
        }
    }
    // If the limit did not end the loop, at least one side is used up. Entries common to both
    // sides were consumed in pairs, so what remains is purely removed or purely added.
    if (changes <= maxNumberOfTrackingChanges && previous->hasNext()) {
        while (previous->hasNext() && changes <= maxNumberOfTrackingChanges) {
            removed->push_back(previous->nextArrayListElement());
            ++changes;
        }
    } else if (changes <= maxNumberOfTrackingChanges) {
        while (current->hasNext() && changes <= maxNumberOfTrackingChanges) {
            added->push_back(current->nextArrayListElement());
            ++changes;
        }
    }
    // The address is still -1 if no comparison set it, for example when entries were only added or
    // removed; RECORD_ADDRESS_POS is returned then.
    return mostChangedRecordAddress != -1 ? mostChangedRecordAddress : ArrayHeader::RECORD_ADDRESS_POS;
}

}  // namespace Zrb
}  // namespace Wexa
