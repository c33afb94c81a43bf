#include "sfw/arrayproto/FsgArrayRequestData.h"

#include <Poco/Bugcheck.h>

#include <algorithm>
#include <cstdlib>

namespace Wexa {
namespace Zrb {

namespace {

constexpr size_t MAX_TRACKED_CHANGES = 5;

int checkedDirection(int directionIncrement)
{
    poco_assert(std::abs(directionIncrement) == 1);
    return directionIncrement;
}

}  // namespace

FsgArrayRequestData::FsgArrayRequestData(int startOfList, int endOfList, unsigned int elements,
                                         int directionIncrement)
    : _start(startOfList), _end(endOfList), _direction_increment(checkedDirection(directionIncrement)),
      _elements(elements)
{
}

FsgArrayRequestData::FsgArrayRequestData(int startOfList, int endOfList, int directionIncrement)
    : _start(startOfList),
      _end(endOfList),
      _direction_increment(checkedDirection(directionIncrement)),
      _elements(static_cast<unsigned int>(std::abs(startOfList - endOfList)))
{
}

bool FsgArrayRequestData::isValid() const
{
    return _start >= 0 && (_end >= 0 || _direction_increment == -1);
}

FsgArrayRequestData::Ptr FsgArrayRequestData::computeArrayRequestData(const ArrayHeader::Ptr& headerArg,
                                                                      int numberOfEntries, int recomputedStartOfList,
                                                                      int maximumTransferableElements)
{
    ArrayHeader::Ptr h = headerArg;
    int elementsToTransfer = std::min({static_cast<int>(h->getElements()), numberOfEntries, maximumTransferableElements});
    const bool backward = h->isArrayDirectionIsBackward();
    const int direction = backward ? -1 : 1;
    if (backward) {
        elementsToTransfer = -elementsToTransfer;
    }
    int start = h->getStartElement() == 0 ? 0 : recomputedStartOfList;
    if (h->isShift()) {
        start = (start == 0 && backward) ? numberOfEntries - 1 : start + direction;
    }
    int end = start + elementsToTransfer;
    if (numberOfEntries <= std::min(start, end)) {
        start = 0;
        end = 0;
    } else {
        if (end > numberOfEntries) {
            end = numberOfEntries;
        } else if (end < 0) {
            end = (backward && numberOfEntries > 0) ? -1 : 0;
        }
        if (start < 0 || numberOfEntries == 0) {
            start = 0;
        } else if (start >= numberOfEntries) {
            start = numberOfEntries - 1;
        }
    }
    return Ptr(new FsgArrayRequestData(start, end, direction));
}

FsgArrayRequestData::Ptr FsgArrayRequestData::computeArrayRequestData(const ArrayHeader::Ptr& headerArg,
                                                                      const IFsgArrayList::Ptr& listArg,
                                                                      int maximumTransferableElements)
{
    ArrayHeader::Ptr h = headerArg;
    IFsgArrayList::Ptr list = listArg;
    const int numberOfEntries = list->getSize();
    const int elementsToTransfer =
        std::min({static_cast<int>(h->getElements()), maximumTransferableElements, numberOfEntries});
    const bool backward = h->isArrayDirectionIsBackward();
    int start = h->getStartElement();
    if (start == 0 && backward && h->isShift()) {
        start = list->lastZRBPosID();
    } else {
        if (start == 0) {
            start = list->firstZRBPosID();
        }
        if (h->isShift()) {
            start = backward ? list->previousZrbPosID(start) : list->nextZrbPosID(start);
        }
    }
    const int elements = list->numberOfElementsInDirection(start, backward, elementsToTransfer);
    return Ptr(new FsgArrayRequestData(start, 0, static_cast<unsigned int>(std::max(elements, 0)), backward ? -1 : 1));
}

void FsgArrayRequestData::copyIndexRange(const IZRBStatusArray::Ptr& toArg, const IZRBChangedArray::Ptr& fromArg,
                                         int offset) const
{
    IZRBStatusArray::Ptr to = toArg;
    IZRBChangedArray::Ptr from = fromArg;
    ZRBArrayData::Ptr target = to->getArrayData();
    ZRBArrayData::Ptr source = from->getArrayData();
    const int stop = _end == -1 ? -1 : _end - offset;
    // A range whose direction points away from its end copies nothing.
    for (int i = _start - offset; i != stop && (stop - i) * _direction_increment > 0; i += _direction_increment) {
        target->add(source->get(i));
    }
}

void FsgArrayRequestData::fillRequestData(const IZRBStatusArray::Ptr& to, const IZRBChangedArray::Ptr& from) const
{
    copyIndexRange(to, from, 0);
}

void FsgArrayRequestData::fillRequestData(const IZRBStatusArray::Ptr& to, const IZRBChangedArray::Ptr& from,
                                          int offset) const
{
    copyIndexRange(to, from, offset);
}

void FsgArrayRequestData::fillRequestData(const IZRBStatusArray::Ptr& statusArg, const IFsgArrayList::Ptr& listArg) const
{
    IZRBStatusArray::Ptr status = statusArg;
    IFsgArrayList::Ptr list = listArg;
    IFsgArrayListIterator::Ptr it =
        _direction_increment == 1 ? list->getForwardIteratorStartingAt(_start) : list->getBackwardIteratorStartingAt(_start);
    ArrayHeader::Ptr header = status->getArrayHeader();
    ZRBArrayData::Ptr data = status->getArrayData();
    for (unsigned int taken = 0; it->hasNext() && taken < _elements; ++taken) {
        ZRBArrayElement::Ptr record = it->next();
        record->setArrayHeader(header);
        data->add(record);
    }
}

void FsgArrayRequestData::setStatusArrayHeaderData(const IZRBStatusArray::Ptr& statusArg,
                                                   const IZRBGetArray::Ptr& requestArg,
                                                   const IFsgArrayList::Ptr& fullList) const
{
    IZRBStatusArray::Ptr status = statusArg;
    IZRBGetArray::Ptr request = requestArg;
    ArrayHeader::Ptr s = status->getArrayHeader();
    ArrayHeader::Ptr r = request->getArrayHeader();
    s->setStartElement(r->getStartElement());
    s->setRecordAddress(r->getRecordAddress());
    s->setArrayDirectionIsBackward(r->isArrayDirectionIsBackward());
    s->setArrayPositionIsTransmitted(r->isArrayPositionIsTransmitted());
    IFsgArrayList::Ptr list = fullList;
    if (!list.isNull() && !list->getIDGenerator().isNull() && list->getIDGenerator()->isLongID()) {
        s->setIndexSize16BitForStartElements(true);
    } else {
        s->setIndexSize16BitForStartElements(getStartOfList() > 255 || getEndOfList() > 255);
    }
    s->setShift(r->isShift());
    s->setElements(static_cast<uint16_t>(getNumberOfElements()));
    status->setAsgId(request->getAsgId());
    status->setTransactionId(request->getTransactionId());
    status->setNumberOfElements(list.isNull() ? 0 : list->getSize());
}

void FsgArrayRequestData::setStatusArrayHeaderDataAndFillRequestData(const IZRBStatusArray::Ptr& statusArray,
                                                                     const IZRBGetArray::Ptr& request,
                                                                     const IFsgArrayList::Ptr& fullList) const
{
    setStatusArrayHeaderData(statusArray, request, fullList);
    fillRequestData(statusArray, fullList);
}

void FsgArrayRequestData::setTransmissionPosForConsecutiveArray(const IZrbArray::Ptr& arrayArg) const
{
    ArrayHeader::Ptr h = IZrbArray::Ptr(arrayArg)->getArrayHeader();
    h->setArrayPositionIsTransmitted(getNumberOfElements() != 0 && h->getStartElement() == 0 && h->isShift() &&
                                     h->isArrayDirectionIsBackward());
}

void FsgArrayRequestData::setTransmissionPosForArbitraryArray(const IZrbArray::Ptr& arrayArg) const
{
    ArrayHeader::Ptr h = IZrbArray::Ptr(arrayArg)->getArrayHeader();
    if (getNumberOfElements() == 0) {
        h->setArrayPositionIsTransmitted(false);
    } else if (h->isShift()) {
        h->setArrayPositionIsTransmitted(true);
    } else {
        h->setArrayPositionIsTransmitted(!(h->getElements() == 1 && h->getStartElement() != 0));
    }
}

void FsgArrayRequestData::setTransmissionPosForConsecutiveArrayInterpretedAsArbitrary(const IZrbArray::Ptr& arrayArg) const
{
    ArrayHeader::Ptr h = IZrbArray::Ptr(arrayArg)->getArrayHeader();
    if (getNumberOfElements() != 0 && (h->isShift() || h->getStartElement() == 0)) {
        h->setArrayPositionIsTransmitted(true);
    }
}

bool FsgArrayRequestData::computeChangeArrayData(const IZRBChangedArray::Ptr& changedArg,
                                                 const FsgArrayDeltaContext::Ptr& deltaContext,
                                                 const FsgArrayListComplete::Ptr& listArg, bool isMaxIndexSize16Bits)
{
    IZRBChangedArray::Ptr changedArray = changedArg;
    FsgArrayListComplete::Ptr list = listArg;
    const int recordAddress = list->computeFinalDeltaContext(deltaContext, static_cast<int>(MAX_TRACKED_CHANGES));
    const FsgArrayDeltaContext::ListPtr added = FsgArrayDeltaContext::Ptr(deltaContext)->getAddedElements();
    const FsgArrayDeltaContext::ListPtr removed = FsgArrayDeltaContext::Ptr(deltaContext)->getRemovedElements();
    const FsgArrayDeltaContext::ListPtr changed = FsgArrayDeltaContext::Ptr(deltaContext)->getChangedElements();
    if (added->empty() && removed->empty() && changed->empty()) {
        return false;
    }
    ArrayHeader::Ptr h = changedArray->getArrayHeader();
    ZRBArrayData::Ptr d = changedArray->getArrayData();
    const bool mixed = (!added->empty() && !removed->empty()) || (!changed->empty() && (!added->empty() || !removed->empty()));
    const bool tooMany =
        added->size() > MAX_TRACKED_CHANGES || removed->size() > MAX_TRACKED_CHANGES || changed->size() > MAX_TRACKED_CHANGES;
    if (mixed || tooMany || (!changed->empty() && recordAddress == ArrayHeader::RECORD_ADDRESS_POS)) {
        h->setToFullRangeUpdate(isMaxIndexSize16Bits);
        return true;
    }
    const bool longIds = list->getIDGenerator()->isLongID();
    if (!removed->empty()) {
        h->setStartElement(static_cast<uint16_t>(removed->front()->zrbPosID));
        h->setArrayPositionIsTransmitted(true);
        h->setArrayDirectionIsBackward(true);
        h->setShift(true);
        h->setElements(static_cast<uint16_t>(removed->size()));
        h->setIndexSize16BitForStartElements(longIds);
        h->setRecordAddress(ArrayHeader::RECORD_ADDRESS_POS);
        for (const ZRBArrayListElement::Ptr& entry : *removed) {
            ZRBArrayElement::Ptr record = entry->listElement;
            record->setArrayHeader(h);
            d->add(record);
        }
        return true;
    }
    const FsgArrayDeltaContext::ListPtr run = added->empty() ? changed : added;
    h->setStartElement(static_cast<uint16_t>(run->front()->prevZrbPosID));
    h->setArrayPositionIsTransmitted(true);
    h->setArrayDirectionIsBackward(false);
    h->setElements(static_cast<uint16_t>(run->size() + 1));
    h->setIndexSize16BitForStartElements(longIds);
    if (!added->empty()) {
        h->setShift(true);
        h->setRecordAddress(ArrayHeader::RECORD_ADDRESS_POS);
    } else {
        h->setShift(false);
        h->setRecordAddress(static_cast<uint8_t>(recordAddress), ArrayHeader::RECORD_ADDRESS_POS);
    }
    int nextId = run->front()->zrbPosID;
    for (const ZRBArrayListElement::Ptr& entry : *run) {
        ZRBArrayElement::Ptr record = entry->listElement;
        if (static_cast<int>(record->getPos()) != nextId) {
            h->setToFullRangeUpdate(isMaxIndexSize16Bits);
            d->reset();
            return true;
        }
        nextId = entry->nextZrbPosID;
        record->setArrayHeader(h);
        d->add(record);
    }
    ZRBArrayElement::Ptr closing = changedArray->createArrayElement();
    closing->setPos(static_cast<uint32_t>(run->back()->nextZrbPosID));
    d->add(closing);
    return true;
}

}  // namespace Zrb
}  // namespace Wexa
