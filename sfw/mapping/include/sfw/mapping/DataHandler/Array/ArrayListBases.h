#ifndef SFW_MAPPING_DATAHANDLER_ARRAY_ARRAYLISTBASES_H
#define SFW_MAPPING_DATAHANDLER_ARRAY_ARRAYLISTBASES_H

// The bases of the generated array lists of each technology. No lock: an
// instance is used by one thread at a time.

#include "sfw/mapping/DataHandler/Array/ITechnologyIndexConverter.h"
#include "sfw/mapping/DataHandler/ArrayTypes.h"

#include "Wexa/Mapping/MappingTypes.h"
#include "sfw/arrayproto/IASGArrayList.h"
#include "sfw/util/IUncopyable.h"

#include <cstdint>

namespace Wexa {
namespace Mapping {

class IMappingServiceManager;

namespace DataHandler {
namespace Array {

// A display-role ZRB array list's delegate (the generated list implements
// the delegate operations). At most one element insertion is outstanding
// at a time: a second one is refused until the generated list reports the
// answer with resetGenericItemIndex().
class ASGArrayListBase : public Wexa::Util::IUncopyable, public Wexa::Zrb::IASGArrayListDelegate {
public:
    typedef uint32_t ZrbArrayIndexType_t;
    static const ArrayIndexType_t NoOutstandingInsertion = 0xFFFFFFFFu;

    ASGArrayListBase(IMappingServiceManager* mappingServiceManager,
                     const Wexa::Zrb::IASGArrayList::Ptr& zrbArrayHandler);
    ~ASGArrayListBase() override;

    virtual ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(Int32 objId) = 0;

    // Poco::NullPointerException without a list.
    void triggerReload();
    Wexa::Zrb::IASGArrayList::Ptr getZrbArrayHandler() const { return m_zrbArrayHandler; }
    IMappingServiceManager* getMappingServiceManager() const { return m_mappingServiceManager; }
    // False (and nothing sent) while an insertion is outstanding; otherwise
    // records genericItemIndex as outstanding and hands the elements to the
    // list. Poco::NullPointerException without a list.
    bool insertArrayElements(ArrayIndexType_t genericItemIndex, const Wexa::Zrb::IZRBArrayDataList::Ptr& arrayDataList,
                             int recordAddress);
    void resetGenericItemIndex() { lastSetGetGenericItemIndex = NoOutstandingInsertion; }

protected:
    ArrayIndexType_t lastSetGetGenericItemIndex;

private:
    Wexa::Zrb::IASGArrayList::Ptr m_zrbArrayHandler;
    IMappingServiceManager* m_mappingServiceManager; // not owned
};

class ContextArrayListBase : public Wexa::Util::IUncopyable {
public:
    explicit ContextArrayListBase(IMappingServiceManager* mappingServiceManager)
        : m_mappingServiceManager(mappingServiceManager)
    {}
    virtual ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(ArrayMappingIdType_t arrayMappingId) = 0;
    virtual ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(ArrayMappingIdType_t arrayMappingId) = 0;
    IMappingServiceManager* getMappingServiceManager() const { return m_mappingServiceManager; }

private:
    IMappingServiceManager* m_mappingServiceManager; // not owned
};

class ServiceArrayListBase : public Wexa::Util::IUncopyable {
public:
    typedef uint32_t ServiceArrayIndexType_t;

    explicit ServiceArrayListBase(IMappingServiceManager* mappingServiceManager)
        : m_mappingServiceManager(mappingServiceManager)
    {}
    virtual ITechnologyIndexConverter<unsigned int>::Ptr getIndexConverter(ArrayMappingIdType_t arrayMappingId) = 0;
    virtual ITechnologyIndexAccessor<unsigned int>::Ptr getIndexAccessor(ArrayMappingIdType_t arrayMappingId) = 0;
    IMappingServiceManager* getMappingServiceManager() const { return m_mappingServiceManager; }

private:
    IMappingServiceManager* m_mappingServiceManager; // not owned
};

} // namespace Array
} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
