#pragma once

// The two-way map between a mapped item (object id and service item index)
// and its row in the service database. Both directions always agree: a row
// id added again leaves its earlier item, and an item given a new row id
// drops the earlier row id's reverse entry. Not locked: it lives on the
// mapping worker.

#include "Wexa/Mapping/IDbObjectIdMapper.h"

#include <map>
#include <utility>

namespace Wexa {
namespace Mapping {

class DbObjectIdMapperImpl : public IDbObjectIdMapper {
public:
  typedef std::map<Int32, std::map<ServiceArrayIndexType_t, XObjectId>> MapObjToKrmObjMap;
  typedef std::map<XObjectId, std::pair<Int32, ServiceArrayIndexType_t>> KrmObjToMapObjMap;

  bool getObjIdItemByXObjId(XObjectId xObjId, Int32& objId, ServiceArrayIndexType_t& serviceItemIndex) const override;
  bool getXObjIdItemByObjId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex, XObjectId& xObjId) const override;
  void addXObjId(Int32 objId, XObjectId xObjId, ServiceArrayIndexType_t serviceItemIndex) override;
  void delXObjId(XObjectId xObjId) override;

private:
  MapObjToKrmObjMap objIdItem2XobjIdMap;
  KrmObjToMapObjMap xObjId2ObjIdItemMap;
};

}  // namespace Mapping
}  // namespace Wexa
