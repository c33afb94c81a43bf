#include "sfw/arrayproto/FsgArrayList.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Zrb {

ZRBArrayListIterator::ZRBArrayListIterator(ZRBArrayListElement::Ptr start, Poco::SharedPtr<FsgPositionTable> table,
                                           bool forward)
    : _currentElement(start), _zrbPosIDhashMap(table), _forward(forward)
{
}

ZRBArrayListElement::Ptr ZRBArrayListIterator::nextArrayListElement()
{
    ZRBArrayListElement::Ptr taken = _currentElement;
    if (!taken.isNull()) {
        const int following = _forward ? taken->nextZrbPosID : taken->prevZrbPosID;
        _currentElement =
            following == 0 ? ZRBArrayListElement::Ptr() : _zrbPosIDhashMap->get(static_cast<uint32_t>(following));
    }
    return taken;
}

ZRBArrayElement::Ptr ZRBArrayListIterator::next()
{
    return nextArrayListElement()->listElement;
}

FsgArrayListGenericIdGenerator::FsgArrayListGenericIdGenerator(int maxID, int minID)
    : _maxID(static_cast<uint32_t>(maxID)), _minID(static_cast<uint32_t>(minID))
{
}

int FsgArrayListGenericIdGenerator::createZRBPosID(const std::string&)
{
    const uint32_t r = _maxID == 0 ? _nextID : _nextID % _maxID;
    _nextID = r + 1;
    return static_cast<int>(_minID + r);
}

bool FsgArrayListGenericIdGenerator::isZRBPosIDValid(int id, const std::string&)
{
    return id <= 255 || _nextID > 254;
}

FsgArrayDeltaContext::FsgArrayDeltaContext(Poco::SharedPtr<FsgPositionTable> table, ZRBArrayListElement::Ptr first,
                                           IFsgArrayListElementComparator* comparator)
    : _zrbPosIDhashMap(table),
      _firstElement(first),
      _comparator(comparator),
      addedElements(new std::vector<ZRBArrayListElement::Ptr>),
      removedElements(new std::vector<ZRBArrayListElement::Ptr>),
      changedElements(new std::vector<ZRBArrayListElement::Ptr>)
{
}

IFsgArrayListIterator::Ptr FsgArrayDeltaContext::getIterator() const
{
    return IFsgArrayListIterator::Ptr(new ZRBArrayListIterator(_firstElement, _zrbPosIDhashMap, true));
}

int FsgArrayDeltaContext::getZRBIdOfElement(const ZRBArrayListElement::Ptr& entry)
{
    return ZRBArrayListElement::Ptr(entry)->zrbPosID;
}

int FsgArrayDeltaContext::getNextZRBIdOfElement(const ZRBArrayListElement::Ptr& entry)
{
    return ZRBArrayListElement::Ptr(entry)->nextZrbPosID;
}

int FsgArrayDeltaContext::getPrevZRBIdOfElement(const ZRBArrayListElement::Ptr& entry)
{
    return ZRBArrayListElement::Ptr(entry)->prevZrbPosID;
}

ZRBArrayElement::Ptr FsgArrayDeltaContext::getZRBArrayElement(const ZRBArrayListElement::Ptr& entry)
{
    return ZRBArrayListElement::Ptr(entry)->listElement;
}

}  // namespace Zrb
}  // namespace Wexa
