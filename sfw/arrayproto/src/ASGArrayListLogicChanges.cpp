// Change indications, broadcasts and the owner's edits of the display side's
// list logic.

#include "sfw/arrayproto/ASGArrayListLogic.h"

#include "ZrbLog.h"

#include <algorithm>

namespace Wexa {
namespace Zrb {

void ASGArrayListLogic::changedArray(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    ArrayHeader::Ptr header = changed->getArrayHeader();
    bool taken = false;
    if (header->isElementChangedRequest() || header->isElementsChangedBlockRequest()) {
        SFW_ZRB_TRACE("Received element changed request");
        taken = _processChangedElementsIndication(changed);
    } else if (header->isElementInsertedRequest() || header->isElementsInsertedBlockRequest()) {
        SFW_ZRB_TRACE("Received element insert request");
        if (getZrbArrayListSize() == 0) {
            SFW_ZRB_TRACE("List is empty, can't process insert");
        } else {
            taken = _processInsertElementsIndication(changed);
        }
    } else if (header->isElementsDeleteRangeRequest()) {
        SFW_ZRB_TRACE("Received element delete request (range)");
        taken = _processDeleteRangeElementsIndication(changed);
    } else if (header->isElementsDeleteBlockRequest()) {
        SFW_ZRB_TRACE("Received delete block elements request");
        taken = _processDeleteBlockElementsIndication(changed);
    } else if (header->isFullRangeUpdate()) {
        SFW_ZRB_TRACE("Received full range update. Reload array");
        _stopFetchingData();
        _reloadData();
        return;
    } else {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Received change array with wrong parameters");
    }
    if (!taken) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING, "Fallback to full-range-update");
        _reloadData();
    }
}

bool ASGArrayListLogic::_processChangedElementsIndication(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    ArrayHeader::Ptr header = changed->getArrayHeader();
    const int recordAddress = header->getRecordAddress();
    if (header->isElementChangedRequest()) {
        const int start = header->getStartElement();
        const int index = _arrayListData->indexOf(start);
        if (index == ASGArrayListData::INDEX_NOT_FOUND) {
            SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                          "Received change array with start not existing in array.");
            return false;
        }
        const int count = _maxRequestableElements(recordAddress, header->getElements());
        ASGArrayListData::Ptr pending(new ASGArrayListData(_arrayListData->getElements(index, header->getElements())));
        _sendRequest(_createGetArrayRequest(start, count, recordAddress, false), PENDING_REQUEST_TYPE_MODIFY_INDICATION,
                     pending);
        return true;
    }
    if (header->isElementsChangedBlockRequest()) {
        ZRBArrayData::Ptr data = changed->getArrayData();
        if (data->size() < MINIMUM_ELEMENTS_FOR_BLOCK_CHANGE || header->getElements() <= 1) {
            SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                          "Received corrupted, change array (elements changed blocked).");
            return false;
        }
        const int start = static_cast<int>(data->getFirst()->getPos());
        const int named = header->getElements() - 1;
        const int count = _maxRequestableElements(recordAddress, named);
        ASGArrayListData::Ptr pending(new ASGArrayListData(data->getElements(0, named)));
        _sendRequest(_createGetArrayRequest(start, count, recordAddress, false), PENDING_REQUEST_TYPE_MODIFY_INDICATION,
                     pending);
        return true;
    }
    SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING, "Received unknown changed elements indication.");
    return false;
}

bool ASGArrayListLogic::_processInsertElementsIndication(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    ArrayHeader::Ptr header = changed->getArrayHeader();
    const int start = header->getStartElement();
    if (header->isElementInsertedRequest()) {
        const int recordAddress = delegate().getDefaultRecordAddress(this);
        if (delegate().getMaxRequestableElements(this, recordAddress) > 1) {
            _sendRequest(_createGetArrayRequest(start, 2, recordAddress, false),
                         PENDIG_REQUEST_TYPE_INSERT_ONE_ELEMENT_INDICATION, ASGArrayListData::Ptr());
            return true;
        }
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                      "Can not perform a insert, because not more than one element can be requested.");
        return false;
    }
    if (header->isElementsInsertedBlockRequest()) {
        ZRBArrayData::Ptr data = changed->getArrayData();
        if (data->size() < MINIMUM_ELEMENTS_FOR_BLOCK_CHANGE || header->getElements() <= 1) {
            SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                          "Ignore change array (data insert) because of not enough existing pos elements provided.");
            return false;
        }
        if (start != 0 && !_arrayListData->contains(start)) {
            SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_WARNING,
                          "Can't process the changed array insert indication, because the predecessor of inserted "
                          "element in start, does not exists.");
            return false;
        }
        const int recordAddress = delegate().getDefaultRecordAddress(this);
        const int named = header->getElements() - 1;
        const int count = _maxRequestableElements(recordAddress, named);
        ASGArrayListData::Ptr pending(new ASGArrayListData(data->getElements(0, named)));
        _sendRequest(_createGetArrayRequest(start, count, recordAddress, start != 0),
                     PENDING_REQUEST_TYPE_INSERT_INDICATION, pending);
        return true;
    }
    SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Received uknown insert changed array indication");
    return false;
}

bool ASGArrayListLogic::_processDeleteRangeElementsIndication(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    ArrayHeader::Ptr header = changed->getArrayHeader();
    // The start element is the list index of the range's last element.
    const int n = header->getElements();
    const int first = header->getStartElement() + 1 - n;
    if (n == 0 || first < 0 || first >= size()) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Ingnore delete (range) request, because start is not in the list");
        return false;
    }
    IZRBArrayDataList::Ptr deleted = _arrayListData->getElements(first, n);
    _arrayListData->deleteElements(first, deleted->size());
    if (deleted->size() < n) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Not all elements could be deleted (range) for received request");
    }
    getChangeNotifier()->elementsDeleted(this, first, deleted);
    return true;
}

bool ASGArrayListLogic::_processDeleteBlockElementsIndication(const IZRBChangedArray::Ptr& changedArg)
{
    IZRBChangedArray::Ptr changed = changedArg;
    return _deleteArrayElements(changed->getArrayHeader()->getStartElement(), changed->getArrayData());
}

bool ASGArrayListLogic::_deleteArrayElements(int predecessorPos, const ZRBArrayData::Ptr& elementsArg)
{
    ZRBArrayData::Ptr elements = elementsArg;
    SFW_ZRB_TRACE("ASGArrayListLogic::_deleteArrayElements, predecessorOfFirstElementToDelete = " << predecessorPos);
    if (!_arrayListData->contains(predecessorPos)) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Can't delete elements, because they can not be found in current list.");
        return false;
    }
    ZRBArrayData::Ptr deleted(new ZRBArrayData(std::max(elements->maxSize(), elements->size())));
    int firstIndex = ASGArrayListData::INDEX_NOT_FOUND;
    for (auto it = elements->getIterator(); it != elements->getIteratorEnd(); ++it) {
        if (it->isNull()) {
            continue;
        }
        const int index = _arrayListData->indexOf(static_cast<int>((*it)->getPos()));
        if (index == ASGArrayListData::INDEX_NOT_FOUND) {
            SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Deleting one element (block) failed");
            continue;
        }
        _arrayListData->deleteElement(index);
        deleted->add(*it);
        if (firstIndex == ASGArrayListData::INDEX_NOT_FOUND) {
            firstIndex = index;
        }
    }
    if (deleted->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Can't delete (block) elements, because the given array is empty or contains invalid pos "
                      "elements");
        return false;
    }
    getChangeNotifier()->elementsDeleted(this, firstIndex, deleted);
    return true;
}

void ASGArrayListLogic::_processBroadcastStatusArrayIndication(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ZRBArrayData::Ptr data = status->getArrayData();
    if (data->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Got broadcast StatusArray message elements with array of no elements");
        return;
    }
    ZRBArrayElement::Ptr first = data->getFirst();
    ZRBArrayElement::Ptr empty = getFactory()->createEmptyElement(this, status->getArrayHeader());
    // Compared as the first element would be written: at its position.
    empty->setPos(first->getPos());
    if (*empty == *first) {
        _deleteArrayElements(status->getArrayHeader()->getStartElement(), data);
        return;
    }
    ZRBArrayData::Ptr updated =
        _insertStatusArrayElements(status, "Broadcast StatusArray element was not found in the list", nullptr);
    if (updated->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Got broadcast StatusArray message elements with array with invalid pos, which can not be "
                      "found in current list");
        return;
    }
    _reportUpdated(updated);
}

ZRBArrayData::Ptr ASGArrayListLogic::_insertStatusArrayElements(const IZRBStatusArray::Ptr& statusArg, const char* text,
                                                                const ASGArrayListData::Ptr& pendingArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ASGArrayListData::Ptr pending = pendingArg;
    ZRBArrayData::Ptr data = status->getArrayData();
    ZRBArrayData::Ptr result(new ZRBArrayData(std::max(data->maxSize(), data->size())));
    SFW_ZRB_TRACE("_insertStatusArrayElements, arrayData->size()=" << data->size());
    for (auto it = data->getIterator(); it != data->getIteratorEnd(); ++it) {
        ZRBArrayElement::Ptr received = *it;
        if (received.isNull()) {
            continue;
        }
        const int pos = static_cast<int>(received->getPos());
        const int index = pos == 0 ? ASGArrayListData::INDEX_NOT_FOUND : _arrayListData->indexOf(pos);
        if (index == ASGArrayListData::INDEX_NOT_FOUND) {
            // The copy cannot tell where such an element belongs: refused,
            // said at the pace of the message kind that `text` names.
            std::uint64_t heldBack = 0;
            if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_WARNING) &&
                _peerPaces.admit(reinterpret_cast<std::uintptr_t>(text), heldBack)) {
                SFW_ZRB_WARNING(text << ", position " << pos << " refused"
                                     << ::Wexa::Util::LogPace::heldBackText(heldBack));
            } else {
                SFW_ZRB_LOG(Poco::Message::PRIO_DEBUG, text << ", position " << pos << " refused");
            }
        } else {
            SFW_ZRB_TRACE("_insertStatusArrayElements, replace existing element at index " << index);
            ZRBArrayElement::Ptr held = _arrayListData->get(index);
            held->merge(received);
            _arrayListData->replace(held);
            result->add(held);
        }
        if (!pending.isNull()) {
            pending->deleteElementPos(pos);
        }
    }
    return result;
}

void ASGArrayListLogic::_reportUpdated(const ZRBArrayData::Ptr& updatedArg)
{
    ZRBArrayData::Ptr updated = updatedArg;
    getChangeNotifier()->elementsUpdated(this, _arrayListData->indexOf(updated->getFirst()), updated);
}

void ASGArrayListLogic::_pendingDeleteRequest(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    _deleteArrayElements(status->getArrayHeader()->getStartElement(), status->getArrayData());
}

void ASGArrayListLogic::_pendingModifyRequest(const IZRBStatusArray::Ptr& status)
{
    ZRBArrayData::Ptr updated = _insertStatusArrayElements(status, "Modified element was not found in the list", nullptr);
    if (updated->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Got confirmation of requested changed elements with array of no elements or with invalid pos");
        return;
    }
    _reportUpdated(updated);
}

void ASGArrayListLogic::_pendingInsertRequest(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    // The confirmation does not say where new elements belong; they arrive
    // with the function unit's insert indication. Elements already held are
    // merged, so they are reported as updated.
    ZRBArrayData::Ptr confirmed =
        _insertStatusArrayElements(status, "Inserted element was not found in the list", nullptr);
    if (confirmed->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Got confirmation of requested inserted elements with array of no elements or with invalid pos");
    } else {
        _reportUpdated(confirmed);
    }
    _stopHighLevelRetryTimer(status->getTransactionId());
}

void ASGArrayListLogic::_pendingChangeRequest(const IZRBStatusArray::Ptr& statusArg, const ASGArrayListData::Ptr& pendingArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ASGArrayListData::Ptr pending = pendingArg;
    const int before = pending.isNull() ? 0 : pending->size();
    ZRBArrayData::Ptr updated = _insertStatusArrayElements(status, "Changed element was not found in the list", pending);
    SFW_ZRB_TRACE("ASGArrayListLogic::_pendingChangeRequest, changedElements->size()=" << updated->size());
    if (updated->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR, "Got change array with no elements or with invalid pos");
        return;
    }
    _reportUpdated(updated);
    if (pending.isNull() || pending->size() == 0) {
        return;
    }
    if (pending->size() == before) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Got change array without any of the pending elements, can't load the other changed elements");
        return;
    }
    const int start = static_cast<int>(pending->getFirst()->getPos());
    const int recordAddress = status->getArrayHeader()->getRecordAddress();
    const int count = _maxRequestableElements(recordAddress, pending->size());
    _sendRequest(_createGetArrayRequest(start, count, recordAddress, false), PENDING_REQUEST_TYPE_MODIFY_INDICATION,
                 pending);
}

void ASGArrayListLogic::_peningInsertOneElementIndication(const IZRBStatusArray::Ptr& statusArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    ZRBArrayData::Ptr data = status->getArrayData();
    if (data->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Ignore, insert (one element) answer, because no inserted elements were provided.");
        return;
    }
    // The answer holds the new element and its neighbour: the new one goes
    // right next to the neighbour, on the side the answer puts it.
    int index = ASGArrayListData::INDEX_NOT_FOUND;
    if (size() < MAX_LIST_SIZE) {
        ZRBArrayElement::Ptr first = data->getFirst();
        ZRBArrayElement::Ptr last = data->getLast();
        const int firstPos = first.isNull() ? 0 : static_cast<int>(first->getPos());
        const int lastPos = last.isNull() ? 0 : static_cast<int>(last->getPos());
        const bool firstHeld = firstPos != 0 && _arrayListData->contains(firstPos);
        const bool lastHeld = lastPos != 0 && _arrayListData->contains(lastPos);
        if (data->size() == 1) {
            if (firstPos != 0 && !firstHeld) {
                index = _arrayListData->add(first);
            }
        } else if (firstHeld && lastPos != 0 && !lastHeld) {
            index = _arrayListData->insertAfter(firstPos, new ASGArrayListData(IZRBArrayDataList::ArrayElementsType{last}), 1);
        } else if (lastHeld && firstPos != 0 && !firstHeld) {
            index = _arrayListData->insertBefore(lastPos, first);
        }
    }
    if (index == ASGArrayListData::INDEX_NOT_FOUND) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Ignore, insert (one element) answer, because the insertion position is not provided or already "
                      "exists");
        return;
    }
    getChangeNotifier()->elementsInserted(this, index, _arrayListData->getElements(index, 1));
}

void ASGArrayListLogic::_pendingInsertElementsIndication(const IZRBStatusArray::Ptr& statusArg,
                                                         const IZRBGetArray::Ptr& requestArg,
                                                         const ASGArrayListData::Ptr& pendingArg)
{
    IZRBStatusArray::Ptr status = statusArg;
    IZRBGetArray::Ptr request = requestArg;
    ASGArrayListData::Ptr pending = pendingArg.isNull() ? ASGArrayListData::Ptr(new ASGArrayListData) : pendingArg;
    ZRBArrayData::Ptr data = status->getArrayData();
    if (data->size() == 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Ignore insert elements answer, because no inserted elements were provided.");
        return;
    }
    ArrayHeader::Ptr requestHeader = request->getArrayHeader();
    const int requested = requestHeader->getElements();
    const int start = requestHeader->getStartElement();
    const int predecessor = start == 0 ? -1 : _arrayListData->indexOf(start);
    if (start != 0 && predecessor == ASGArrayListData::INDEX_NOT_FOUND) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Ignore, insert answer, because the insertion position is not provided");
        return;
    }
    const int index = predecessor + 1;
    ZRBArrayData::Ptr taken = _takeNewElements(data, requested, index);
    if (taken->size() > 0) {
        getChangeNotifier()->elementsInserted(this, index, taken);
    }
    const int before = pending->size();
    pending->deleteElementPositions(data);
    const int after = pending->size();
    if (requested != before && after != 0 && after < before) {
        const int recordAddress = delegate().getDefaultRecordAddress(this);
        const int start = static_cast<int>(data->getLast()->getPos());
        const int count = std::min(after, delegate().getMaxRequestableElements(this, recordAddress));
        _sendRequest(_createGetArrayRequest(start, count, recordAddress, true), PENDING_REQUEST_TYPE_INSERT_INDICATION,
                     pending);
    } else if (requested != before || after != 0) {
        SFW_ZRB_PACED(_peerPaces, Poco::Message::PRIO_ERROR,
                      "Requested inserted elements were inserted, can't load other elements because of incorrect pos "
                      "in requested status array");
    }
}

void ASGArrayListLogic::insertArrayElements(const IZRBArrayDataList::Ptr& elementsArg, int recordAddress, int)
{
    IZRBArrayDataList::Ptr elements = elementsArg;
    if (elements->size() == 0) {
        SFW_ZRB_WARNING("insertArrayElements: no elements given, nothing sent");
        return;
    }
    IZRBSetGetArray::Ptr request = _createSetGetArrayRequest(-1, elements->size());
    ArrayHeader::Ptr header = request->getArrayHeader();
    header->setRecordAddress(static_cast<uint8_t>(recordAddress));
    ZRBArrayData::Ptr data = request->getArrayData();
    for (auto it = elements->getIterator(); it != elements->getIteratorEnd(); ++it) {
        ZRBArrayElement::Ptr element = *it;
        element->setArrayHeader(header);
        data->add(element);
    }
    _sendRequest(request, PENDING_REQUEST_TYPE_INSERT_REQUEST, ASGArrayListData::Ptr());
}

void ASGArrayListLogic::deleteArrayElements(const IZRBArrayDataList::Ptr& elementsArg, int recordAddress)
{
    IZRBArrayDataList::Ptr elements = elementsArg;
    if (elements->size() == 0) {
        SFW_ZRB_WARNING("deleteArrayElements: no elements given, nothing sent");
        return;
    }
    IZRBSetGetArray::Ptr request =
        _createSetGetArrayRequest(static_cast<int>(elements->getFirst()->getPos()), elements->size());
    ArrayHeader::Ptr header = request->getArrayHeader();
    header->setRecordAddress(static_cast<uint8_t>(recordAddress));
    ZRBArrayData::Ptr data = request->getArrayData();
    for (auto it = elements->getIterator(); it != elements->getIteratorEnd(); ++it) {
        ZRBArrayElement::Ptr element = *it;
        ZRBArrayElement::Ptr empty = getFactory()->createEmptyElement(this, header);
        empty->setPos(element->getPos());
        empty->setArrayHeader(header);
        data->add(empty);
    }
    _sendRequest(request, PENDING_REQUEST_TYPE_DELETE_REQUEST, ASGArrayListData::Ptr());
}

void ASGArrayListLogic::modifyArrayElement(ZRBArrayElement::Ptr arrayElement, int recordAddress)
{
    ZRBArrayData::Ptr one(new ZRBArrayData(2));
    one->add(arrayElement);
    modifyArrayElements(one, recordAddress);
}

void ASGArrayListLogic::modifyArrayElements(const IZRBArrayDataList::Ptr& elementsArg, int recordAddress)
{
    IZRBArrayDataList::Ptr elements = elementsArg;
    if (elements->size() == 0) {
        SFW_ZRB_WARNING("modifyArrayElements: no elements given, nothing sent");
        return;
    }
    IZRBSetGetArray::Ptr request =
        _createSetGetArrayRequest(static_cast<int>(elements->getFirst()->getPos()), elements->size());
    ArrayHeader::Ptr header = request->getArrayHeader();
    header->setRecordAddress(static_cast<uint8_t>(recordAddress));
    ZRBArrayData::Ptr data = request->getArrayData();
    for (auto it = elements->getIterator(); it != elements->getIteratorEnd(); ++it) {
        ZRBArrayElement::Ptr element = *it;
        element->setArrayHeader(header);
        data->add(element);
    }
    _sendRequest(request, PENDING_REQUEST_TYPE_MODIFY_REQUEST, ASGArrayListData::Ptr());
}

void ASGArrayListLogic::refreshElements(const ZRBArrayElement::Ptr& elementArg, int count, int recordAddress)
{
    ZRBArrayElement::Ptr element = elementArg;
    const int pos = static_cast<int>(element->getPos());
    const int index = pos == 0 ? ASGArrayListData::INDEX_NOT_FOUND : _arrayListData->indexOf(pos);
    if (index == ASGArrayListData::INDEX_NOT_FOUND || count < 1) {
        SFW_ZRB_WARNING("refreshElements: position " << pos << " with count " << count
                                                     << " is not in the list, nothing requested");
        return;
    }
    const int n = _maxRequestableElements(recordAddress, count);
    ASGArrayListData::Ptr pending(new ASGArrayListData(_arrayListData->getElements(index, count)));
    _sendRequest(_createGetArrayRequest(pos, n, recordAddress, false), PENDING_REQUEST_TYPE_MODIFY_INDICATION, pending);
}

}  // namespace Zrb
}  // namespace Wexa
