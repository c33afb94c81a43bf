#include "sfw/mapping/DbObjectIdMapperImpl.h"

#include "Ipc/MappingLog.h"

namespace Wexa {
namespace Mapping {

bool DbObjectIdMapperImpl::getObjIdItemByXObjId(XObjectId xObjId, Int32& objId,
                                                ServiceArrayIndexType_t& serviceItemIndex) const
{
  auto it = xObjId2ObjIdItemMap.find(xObjId);
  if (it == xObjId2ObjIdItemMap.end()) {
    return false;
  }
  objId = it->second.first;
  serviceItemIndex = it->second.second;
  return true;
}

bool DbObjectIdMapperImpl::getXObjIdItemByObjId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex,
                                                XObjectId& xObjId) const
{
  auto object = objIdItem2XobjIdMap.find(objId);
  if (object == objIdItem2XobjIdMap.end()) {
    return false;
  }
  auto item = object->second.find(serviceItemIndex);
  if (item == object->second.end()) {
    return false;
  }
  xObjId = item->second;
  return true;
}

void DbObjectIdMapperImpl::delXObjId(XObjectId xObjId)
{
  auto reverse = xObjId2ObjIdItemMap.find(xObjId);
  if (reverse == xObjId2ObjIdItemMap.end()) {
    return;
  }
  auto object = objIdItem2XobjIdMap.find(reverse->second.first);
  if (object != objIdItem2XobjIdMap.end()) {
    object->second.erase(reverse->second.second);
    if (object->second.empty()) {
      objIdItem2XobjIdMap.erase(object);
    }
  }
  xObjId2ObjIdItemMap.erase(reverse);
}

void DbObjectIdMapperImpl::addXObjId(Int32 objId, XObjectId xObjId, ServiceArrayIndexType_t serviceItemIndex)
{
  auto reverse = xObjId2ObjIdItemMap.find(xObjId);
  if (reverse != xObjId2ObjIdItemMap.end()) {
    const Int32 earlier = reverse->second.first;
    delXObjId(xObjId);
    mappingLog(Poco::Message::PRIO_ERROR, "XObjectId is already defined in object to xobject map - xObjId:" +
                                              std::to_string(xObjId) + " objId:" + std::to_string(earlier));
  }
  auto& slot = objIdItem2XobjIdMap[objId][serviceItemIndex];
  // The item had another row id: that row id no longer names it, so its
  // reverse entry goes too (else a lookup by it would find this item).
  auto displaced = xObjId2ObjIdItemMap.find(slot);
  if (displaced != xObjId2ObjIdItemMap.end() && slot != xObjId && displaced->second.first == objId &&
      displaced->second.second == serviceItemIndex) {
    xObjId2ObjIdItemMap.erase(displaced);
  }
  slot = xObjId;
  xObjId2ObjIdItemMap[xObjId] = std::make_pair(objId, serviceItemIndex);
}

}  // namespace Mapping
}  // namespace Wexa
