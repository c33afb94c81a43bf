#include "sfw/arrayproto/ZRBArrayData.h"

#include <Poco/Format.h>

#include <algorithm>
#include <stdexcept>

namespace Wexa {
namespace Zrb {

ZRBArrayData::ZRBArrayData(int maxElements) : _maxElements(maxElements) {}

ZRBArrayData::ZRBArrayData(const ArrayElementsType& elements, int maxElements)
    : _maxElements(maxElements), _elements(elements)
{
}

ZRBArrayData::ZRBArrayData(const IZRBArrayDataList::Ptr& list) : _maxElements(IZRBArrayDataList::Ptr(list)->size())
{
    IZRBArrayDataList::Ptr(list)->addToList(_elements);
}

uint8_t ZRBArrayData::deserializeFromStream(Tools::cByteStream&)
{
    return STREAM_NOT_INITIALIZED;
}

uint8_t ZRBArrayData::serializeToStream(Tools::cByteStream& stream)
{
    const size_t limit = _header.isNull() ? _elements.size() : _header->getElements();
    uint8_t code = STREAM_OK;
    for (size_t i = 0; i < _elements.size() && i < limit; ++i) {
        code = _elements[i].isNull() ? uint8_t(STREAM_NOT_INITIALIZED) : _elements[i]->serializeToStream(stream);
        if (code != STREAM_OK) {
            break;
        }
    }
    return code;
}

uint32_t ZRBArrayData::getBufferLength()
{
    uint32_t length = 0;
    for (ZRBArrayElement::Ptr element : _elements) {
        if (!element.isNull()) {
            length += element->getBufferLength();
        }
    }
    return length;
}

std::string ZRBArrayData::toString()
{
    std::string text = Poco::format("ZRBArrayData: elements=%?d, maxElements=%?d", size(), maxSize());
    for (ZRBArrayElement::Ptr element : _elements) {
        text += "\n";
        text += element->toString();
    }
    return text;
}

ZRBArrayElement::Ptr ZRBArrayData::get(int index)
{
    if (index < 0 || index >= size()) {
        throw std::out_of_range("index out of range");
    }
    return _elements[static_cast<size_t>(index)];
}

IZRBArrayDataList::Ptr ZRBArrayData::getElements(int index, int count)
{
    Poco::SharedPtr<ZRBArrayData> part(new ZRBArrayData(_maxElements));
    const int from = std::clamp(index, 0, size());
    const int to = count <= 0 ? from : from + std::min(count, size() - from);
    part->_elements.assign(_elements.begin() + from, _elements.begin() + to);
    return part;
}

ZRBArrayElement::Ptr ZRBArrayData::getLast()
{
    return get(size() - 1);
}

ZRBArrayElement::Ptr ZRBArrayData::getFirst()
{
    return get(0);
}

bool ZRBArrayData::addToList(ArrayElementsType& list)
{
    if (_elements.empty()) {
        return false;
    }
    list.insert(list.end(), _elements.begin(), _elements.end());
    return true;
}

bool ZRBArrayData::addToList(int index, ArrayElementsType& list)
{
    if (_elements.empty()) {
        return false;
    }
    const auto at = static_cast<std::ptrdiff_t>(std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, list.size()));
    list.insert(list.begin() + at, _elements.begin(), _elements.end());
    return true;
}

bool ZRBArrayData::add(ZRBArrayElement::Ptr element)
{
    if (size() >= _maxElements) {
        return false;
    }
    _elements.push_back(element);
    return true;
}

bool ZRBArrayData::replace(int location, ZRBArrayElement::Ptr element)
{
    if (location < 0 || location >= size()) {
        return false;
    }
    _elements[static_cast<size_t>(location)] = element;
    return true;
}

}  // namespace Zrb
}  // namespace Wexa
