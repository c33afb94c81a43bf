#include "sfw/arrayproto/ASGArrayListData.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Wexa {
namespace Zrb {

uint16_t ASGArrayListData::EmptyZrbArrayElement::compareToRecordAddress(const ZRBArrayElement::Ptr& other)
{
    if (!other.isNull() && dynamic_cast<const EmptyZrbArrayElement*>(other.get()) != nullptr) {
        return RECORD_ADDRESS_EQUAL;
    }
    return RECORD_ADDRESS_NOT_EQUAL;
}

ZRBArrayElement::Ptr ASGArrayListData::EMPTY_ELEMENT()
{
    return ZRBArrayElement::Ptr(new EmptyZrbArrayElement);
}

ASGArrayListData::ASGArrayListData(const IZRBArrayDataList::Ptr& other)
{
    ArrayElementsType elements;
    IZRBArrayDataList::Ptr(other)->addToList(elements);
    insertAll(0, elements.begin(), elements.end());
}

ASGArrayListData::ASGArrayListData(ArrayElementsType elements)
{
    insertAll(0, elements.begin(), elements.end());
}

void ASGArrayListData::remember(size_t at)
{
    if (_arrayElements[at].isNull()) {
        m_positions[at] = 0;
        ++m_nullCount;
    } else {
        m_positions[at] = _arrayElements[at]->getPos();
        ++m_positionCount[m_positions[at]];
    }
}

void ASGArrayListData::forget(size_t at)
{
    if (_arrayElements[at].isNull()) {
        --m_nullCount;
        return;
    }
    const auto it = m_positionCount.find(m_positions[at]);
    if (it != m_positionCount.end() && --it->second == 0) {
        m_positionCount.erase(it);
    }
}

void ASGArrayListData::insertAt(size_t at, const ZRBArrayElement::Ptr& element)
{
    _arrayElements.insert(_arrayElements.begin() + static_cast<std::ptrdiff_t>(at), element);
    m_positions.insert(m_positions.begin() + static_cast<std::ptrdiff_t>(at), 0);
    remember(at);
}

void ASGArrayListData::insertAll(size_t at, ArrayElementsType::const_iterator first,
                                 ArrayElementsType::const_iterator last)
{
    const size_t count = static_cast<size_t>(last - first);
    _arrayElements.insert(_arrayElements.begin() + static_cast<std::ptrdiff_t>(at), first, last);
    m_positions.insert(m_positions.begin() + static_cast<std::ptrdiff_t>(at), count, 0);
    for (size_t i = at; i < at + count; ++i) {
        remember(i);
    }
}

void ASGArrayListData::eraseRange(size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        forget(i);
    }
    _arrayElements.erase(_arrayElements.begin() + static_cast<std::ptrdiff_t>(from),
                         _arrayElements.begin() + static_cast<std::ptrdiff_t>(to));
    m_positions.erase(m_positions.begin() + static_cast<std::ptrdiff_t>(from),
                      m_positions.begin() + static_cast<std::ptrdiff_t>(to));
}

void ASGArrayListData::clearAll()
{
    _arrayElements.clear();
    m_positions.clear();
    m_positionCount.clear();
    m_nullCount = 0;
}

ZRBArrayElement::Ptr ASGArrayListData::get(int index)
{
    return _arrayElements.at(static_cast<size_t>(index));
}

IZRBArrayDataList::Ptr ASGArrayListData::getElements(int index, int count)
{
    const int from = std::clamp(index, 0, size());
    const int to = count <= 0 ? from : from + std::min(count, size() - from);
    return IZRBArrayDataList::Ptr(
        new ASGArrayListData(ArrayElementsType(_arrayElements.begin() + from, _arrayElements.begin() + to)));
}

ZRBArrayElement::Ptr ASGArrayListData::getFirst()
{
    return _arrayElements.empty() ? EMPTY_ELEMENT() : _arrayElements.front();
}

ZRBArrayElement::Ptr ASGArrayListData::getLast()
{
    return _arrayElements.empty() ? EMPTY_ELEMENT() : _arrayElements.back();
}

bool ASGArrayListData::addToList(ArrayElementsType& list)
{
    list.insert(list.end(), _arrayElements.begin(), _arrayElements.end());
    return true;
}

bool ASGArrayListData::addToList(int index, ArrayElementsType& list)
{
    const auto at = static_cast<std::ptrdiff_t>(std::min<size_t>(static_cast<size_t>(std::max(index, 0)), list.size()));
    list.insert(list.begin() + at, _arrayElements.begin(), _arrayElements.end());
    return true;
}

int ASGArrayListData::indexOf(int pos)
{
    if (m_nullCount > 0) {
        // A null element met on the way is an error, as dereferencing it is.
        for (size_t i = 0; i < _arrayElements.size(); ++i) {
            if (_arrayElements[i].isNull()) {
                throw Poco::NullPointerException();
            }
            if (static_cast<int64_t>(m_positions[i]) == pos) {
                return static_cast<int>(i);
            }
        }
        return INDEX_NOT_FOUND;
    }
    if (pos < 0) {
        return INDEX_NOT_FOUND;
    }
    const auto it = m_positionCount.find(static_cast<uint32_t>(pos));
    if (it == m_positionCount.end()) {
        return INDEX_NOT_FOUND;
    }
    if (it->second == 1) {
        // The only one: loads look for the last element, so search from there.
        for (size_t i = m_positions.size(); i-- > 0;) {
            if (m_positions[i] == static_cast<uint32_t>(pos)) {
                return static_cast<int>(i);
            }
        }
    }
    for (size_t i = 0; i < m_positions.size(); ++i) {
        if (m_positions[i] == static_cast<uint32_t>(pos)) {
            return static_cast<int>(i);
        }
    }
    return INDEX_NOT_FOUND;
}

int ASGArrayListData::indexOf(const ZRBArrayElement::Ptr& element)
{
    return indexOf(static_cast<int>(ZRBArrayElement::Ptr(element)->getPos()));
}

IZRBArrayDataList::Ptr ASGArrayListData::toArrayDataList()
{
    return IZRBArrayDataList::Ptr(new ASGArrayListData(_arrayElements));
}

int ASGArrayListData::add(ZRBArrayElement::Ptr element)
{
    return add(size(), element);
}

int ASGArrayListData::add(int index, ZRBArrayElement::Ptr element)
{
    const int present = indexOf(element);
    if (present != INDEX_NOT_FOUND) {
        return present;
    }
    const int at = std::clamp(index, 0, size());
    insertAt(static_cast<size_t>(at), element);
    return at;
}

int ASGArrayListData::insertAfter(int pos, const IZRBArrayDataList::Ptr& arrayDataListArg, int count)
{
    IZRBArrayDataList::Ptr arrayDataList = arrayDataListArg;
    int insertion = 0;
    if (pos != 0) {
        const int predecessor = indexOf(pos);
        if (predecessor == INDEX_NOT_FOUND) {
            return INDEX_NOT_FOUND;
        }
        insertion = predecessor + 1;
    }
    const int n = std::min(count, arrayDataList->size());
    for (int i = 0; i < n; ++i) {
        add(insertion + i, arrayDataList->get(i));
    }
    return insertion;
}

int ASGArrayListData::insertBefore(int pos, ZRBArrayElement::Ptr element)
{
    const int successor = indexOf(pos);
    if (successor == INDEX_NOT_FOUND) {
        return INDEX_NOT_FOUND;
    }
    return add(successor, element);
}

bool ASGArrayListData::replace(ZRBArrayElement::Ptr element)
{
    const int at = indexOf(element);
    if (at == INDEX_NOT_FOUND) {
        return false;
    }
    forget(static_cast<size_t>(at));
    _arrayElements[static_cast<size_t>(at)] = element;
    remember(static_cast<size_t>(at));
    return true;
}

void ASGArrayListData::reset(IZRBArrayDataList::Ptr arrayDataList)
{
    clearAll();
    ArrayElementsType elements;
    arrayDataList->addToList(elements);
    insertAll(0, elements.begin(), elements.end());
}

void ASGArrayListData::deleteElement(int index)
{
    if (index >= 0 && index < size()) {
        eraseRange(static_cast<size_t>(index), static_cast<size_t>(index) + 1);
    }
}

void ASGArrayListData::deleteElements(int index, int count)
{
    const int from = std::clamp(index, 0, size());
    const int to = count <= 0 ? from : from + std::min(count, size() - from);
    eraseRange(static_cast<size_t>(from), static_cast<size_t>(to));
}

bool ASGArrayListData::deleteElementPos(int pos)
{
    const int at = indexOf(pos);
    if (at == INDEX_NOT_FOUND) {
        return false;
    }
    eraseRange(static_cast<size_t>(at), static_cast<size_t>(at) + 1);
    return true;
}

void ASGArrayListData::deleteElementPositions(const IZRBArrayDataList::Ptr& dataListArg)
{
    IZRBArrayDataList::Ptr dataList = dataListArg;
    const int count = dataList->size();
    for (int i = 0; i < count; ++i) {
        ZRBArrayElement::Ptr element = dataList->get(i);
        if (!element.isNull()) {
            deleteElementPos(static_cast<int>(element->getPos()));
        }
    }
}

}  // namespace Zrb
}  // namespace Wexa
