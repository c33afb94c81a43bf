#include "sfw/mapping/DataHandler/Array/ArrayListBases.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Mapping {
namespace DataHandler {
namespace Array {

ASGArrayListBase::ASGArrayListBase(IMappingServiceManager* mappingServiceManager,
                                   const Wexa::Zrb::IASGArrayList::Ptr& zrbArrayHandler)
    : lastSetGetGenericItemIndex(NoOutstandingInsertion), m_zrbArrayHandler(zrbArrayHandler),
      m_mappingServiceManager(mappingServiceManager)
{}

ASGArrayListBase::~ASGArrayListBase() = default;

void ASGArrayListBase::triggerReload() { m_zrbArrayHandler->reloadData(); }

bool ASGArrayListBase::insertArrayElements(ArrayIndexType_t genericItemIndex,
                                           const Wexa::Zrb::IZRBArrayDataList::Ptr& arrayDataList, int recordAddress)
{
    if (lastSetGetGenericItemIndex != NoOutstandingInsertion) {
        return false;
    }
    lastSetGetGenericItemIndex = genericItemIndex;
    m_zrbArrayHandler->insertArrayElements(arrayDataList, recordAddress, -1);
    return true;
}

} // namespace Array
} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
