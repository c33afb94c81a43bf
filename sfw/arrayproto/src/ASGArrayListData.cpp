#include "sfw/arrayproto/ASGArrayListData.h"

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
    IZRBArrayDataList::Ptr(other)->addToList(_arrayElements);
}

ASGArrayListData::ASGArrayListData(ArrayElementsType elements) : _arrayElements(std::move(elements)) {}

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
    for (size_t i = 0; i < _arrayElements.size(); ++i) {
        if (static_cast<int64_t>(_arrayElements[i]->getPos()) == pos) {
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
    _arrayElements.insert(_arrayElements.begin() + at, element);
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
    _arrayElements[static_cast<size_t>(at)] = element;
    return true;
}

void ASGArrayListData::reset(IZRBArrayDataList::Ptr arrayDataList)
{
    _arrayElements.clear();
    arrayDataList->addToList(_arrayElements);
}

void ASGArrayListData::deleteElement(int index)
{
    if (index >= 0 && index < size()) {
        _arrayElements.erase(_arrayElements.begin() + index);
    }
}

void ASGArrayListData::deleteElements(int index, int count)
{
    const int from = std::clamp(index, 0, size());
    const int to = count <= 0 ? from : from + std::min(count, size() - from);
    _arrayElements.erase(_arrayElements.begin() + from, _arrayElements.begin() + to);
}

bool ASGArrayListData::deleteElementPos(int pos)
{
    const int at = indexOf(pos);
    if (at == INDEX_NOT_FOUND) {
        return false;
    }
    _arrayElements.erase(_arrayElements.begin() + at);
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
