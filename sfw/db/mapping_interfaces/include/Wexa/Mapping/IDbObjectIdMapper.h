#ifndef WEXA_MAPPING_IDBOBJECTIDMAPPER_H
#define WEXA_MAPPING_IDBOBJECTIDMAPPER_H

// Maps a mapped object (object id and service item index) to its row id in
// the service database and back.

#include "Wexa/Mapping/MappingTypes.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Mapping {

class IDbObjectIdMapper {
public:
    typedef Poco::SharedPtr<IDbObjectIdMapper> Ptr;

    virtual ~IDbObjectIdMapper() = default;

    // False when the row id is unknown; the outputs are then untouched.
    virtual bool getObjIdItemByXObjId(XObjectId xObjId, Int32& objId,
                                      ServiceArrayIndexType_t& serviceItemIndex) const = 0;
    // False when the object id or that item index is unknown.
    virtual bool getXObjIdItemByObjId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex,
                                      XObjectId& xObjId) const = 0;
    virtual void addXObjId(Int32 objId, XObjectId xObjId, ServiceArrayIndexType_t serviceItemIndex) = 0;
    virtual void delXObjId(XObjectId xObjId) = 0;
};

}  // namespace Mapping
}  // namespace Wexa

#endif
