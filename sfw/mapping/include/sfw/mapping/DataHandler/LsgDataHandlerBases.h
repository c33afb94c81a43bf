#ifndef SFW_MAPPING_DATAHANDLER_LSGDATAHANDLERBASES_H
#define SFW_MAPPING_DATAHANDLER_LSGDATAHANDLERBASES_H

// The bases of a function unit's (LSG's) ZRB input and output handlers. The
// input base registers the handler at the IPC for the unit's ZRB messages
// and announces the unit, passes incoming function data to the generated
// decoder, keeps the last value of each function and one element list per
// array function, and drops both when the unit's cache becomes invalid. The
// output base turns a ZRB entity into the bytes of one ZRB request.
//
// No lock: an instance is used by one thread at a time (the mapping
// service's worker).

#include "sfw/mapping/DataHandler/Array/ITechnologyIndexConverter.h"
#include "sfw/mapping/DataHandler/ArrayTypes.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"
#include "sfw/mapping/TrivanMessages.h"

#include "sfw/arrayproto/ASGArrayListData.h"
#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/IZrbEntity.h"
#include "sfw/arrayproto/ZRBArrayElement.h"
#include "sfw/util/IUncopyable.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>

typedef ZrbIndication_t ZrbIndication_et;
typedef ZrbRequest_t ZrbRequest_et;

namespace Wexa {
namespace Zrb {
// The result checks of the generated output handlers; the bases only pass
// them through.
class ZrbResultCheck {
public:
    typedef Poco::SharedPtr<ZrbResultCheck> Ptr;
    virtual ~ZrbResultCheck() = default;
};
} // namespace Zrb

namespace Mapping {

class InputTriggerId;
class MappingServiceDataHandler;

namespace DataHandler {

class LsgInputDataHandlerBase : public Wexa::Util::IUncopyable, public MappingServiceManagerAccess {
public:
    // A null mapping data handler is logged at fatal priority; the object
    // is still built, and nothing that needs the handler may be called.
    LsgInputDataHandlerBase(IMappingServiceManagerContainer* container,
                            MappingServiceDataHandler* mappingServiceDataHandler);
    ~LsgInputDataHandlerBase() override;

    // True: requestInitialZRBStates(). False: prepareDeleteCache(), then
    // every array list emptied (the lists stay registered) and every cached
    // entity dropped.
    virtual void handleCacheValidEvent(bool cacheIsValid);
    virtual void modifyArrayElement(uint8_t fctId, Wexa::Zrb::ZRBArrayElement::Ptr element, int recordAddress) = 0;
    virtual bool insertArrayElement(uint8_t fctId, Wexa::Zrb::ZRBArrayElement::Ptr element, int recordAddress,
                                    ArrayIndexType_t genericIndex) = 0;
    virtual void deleteArrayElement(uint8_t fctId, Wexa::Zrb::ZRBArrayElement::Ptr element) = 0;

    // Registers for the unit's LSG events, indications, results and errors
    // (filter: the LSG id), then announces the unit.
    void startUp();
    // Withdraws the four registrations while the host dispatcher is there.
    void shutDown();
    bool inputData(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream);
    void refreshMappings(uint8_t fctId);
    // Empty when the function has no cached entity / no array cache.
    Wexa::Zrb::IZrbEntity::Ptr getEntity(uint8_t fctId);
    // The element of the item: by list index for a consecutive array, else
    // by position id; empty without an array cache, converter or known
    // index. An index the list does not hold throws std::out_of_range.
    Wexa::Zrb::IZrbEntity::Ptr getArrayEntity(uint8_t fctId, ArrayMappingIdType_t arrayMappingId,
                                              ArrayIndexType_t itemIndex, bool isConsecutiveArray);
    Wexa::Zrb::ASGArrayListData::Ptr getArrayCache(uint8_t fctId);

protected:
    virtual Array::ITechnologyIndexConverter<unsigned int>::Ptr
    getIndexConverter(uint8_t fctId, ArrayMappingIdType_t arrayMappingId) = 0;
    virtual bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                                     uint8_t& streamError) = 0;
    virtual void refreshMappings_Generated(uint8_t fctId) = 0;
    virtual uint8_t getLsgId() = 0;
    virtual void requestInitialZRBStates() {}
    virtual void prepareDeleteCache() {}

    // A cache that does not exist: Poco::NullPointerException for the
    // element operations, nothing changed.
    void addArrayCacheFunction(uint8_t fctId);
    void clearArrayCache(uint8_t fctId);
    void addElementToArrayCache(uint8_t fctId, const Wexa::Zrb::ZRBArrayElement::Ptr& element);
    void replaceElementInArrayCache(uint8_t fctId, const Wexa::Zrb::ZRBArrayElement::Ptr& element);
    void deleteElementInArrayCache(uint8_t fctId, int32_t zrbPos);
    void requestZrbStatus(uint8_t fctId);

    std::map<uint8_t, Wexa::Zrb::IZrbEntity::Ptr> zrbCache;
    MappingServiceDataHandler* m_mappingServiceDataHandler; // not owned

private:
    Wexa::Zrb::ASGArrayListData::Ptr arrayCacheOf(uint8_t fctId);
    void registerAtIPC(Trivan_Message_t message);
    void unregisterAtIPC(Trivan_Message_t message);

    std::map<uint8_t, Wexa::Zrb::ASGArrayListData::Ptr> zrbArrayCache;
};

class LsgOutputDataHandlerBase : public Wexa::Util::IUncopyable, public MappingServiceManagerAccess {
public:
    LsgOutputDataHandlerBase(IMappingServiceManagerContainer* container,
                             MappingServiceDataHandler* mappingServiceDataHandler);
    ~LsgOutputDataHandlerBase() override;

    virtual bool output(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr check, const InputTriggerId& trigger) = 0;
    virtual bool outputMethod(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr check, const InputTriggerId& trigger) = 0;
    virtual bool outputToArray(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr check, ArrayIndexType_t index,
                               const InputTriggerId& trigger) = 0;
    virtual bool createToArray(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr check, ArrayIndexType_t index,
                               const InputTriggerId& trigger) = 0;
    virtual bool deleteFromArray(uint8_t fctId, Wexa::Zrb::ZrbResultCheck::Ptr check, ArrayIndexType_t index,
                                 const InputTriggerId& trigger) = 0;
    // outputData with the next message handle of the process.
    virtual void outputArray(uint8_t fctId, ZrbRequest_et request, ZrbDataType_t type,
                             Wexa::Zrb::IZrbEntity::Ptr entity);

protected:
    virtual uint8_t getLsgId() = 0;
    // Sends the entity's bytes (none for an empty entity) as one ZRB
    // request; an entity that fails to serialise is logged and not sent.
    void outputData(uint16_t handle, uint8_t fctId, ZrbRequest_et request, ZrbDataType_t type,
                    Wexa::Zrb::IZrbEntity::Ptr entity);

private:
    MappingServiceDataHandler* m_mappingServiceDataHandler; // not owned
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
