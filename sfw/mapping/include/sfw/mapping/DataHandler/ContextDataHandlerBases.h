#ifndef SFW_MAPPING_DATAHANDLER_CONTEXTDATAHANDLERBASES_H
#define SFW_MAPPING_DATAHANDLER_CONTEXTDATAHANDLERBASES_H

// Handlers for data that belongs to a numbered context rather than to one
// service object or one function: the input base owns the live context
// objects, made on demand by a context factory; the output base fixes the
// output operations. No lock: one thread at a time.

#include "sfw/mapping/DataHandler/Array/ITechnologyIndexConverter.h"
#include "sfw/mapping/DataHandler/ArrayTypes.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>

namespace Wexa {
namespace Mapping {

class InputTriggerId;

namespace DataHandler {

class IContext {
public:
    typedef Poco::SharedPtr<IContext> Ptr;
    virtual ~IContext() = default;
};

class IContextFactory {
public:
    typedef Poco::SharedPtr<IContextFactory> Ptr;
    virtual ~IContextFactory() = default;
    // May answer an empty pointer; `manager` may be empty too.
    virtual Poco::SharedPtr<IContext> createContext(Poco::SharedPtr<IMappingServiceManager> manager,
                                                    int32_t contextId) = 0;
};

class ContextInputDataHandlerBase : public MappingServiceManagerAccess {
public:
    ContextInputDataHandlerBase(IMappingServiceManagerContainer* mappingServiceManagerContainer,
                                Poco::SharedPtr<IContextFactory> contextFactory);
    ~ContextInputDataHandlerBase() override;

    virtual bool handleContextDataChanged(int32_t contextId, int32_t dataId) = 0;
    virtual bool insertArrayElement(int32_t contextId, int32_t dataId) = 0;
    virtual bool modifyArrayElement(int32_t contextId, int32_t dataId, ArrayIndexType_t index) = 0;
    virtual bool deleteArrayElement(int32_t contextId, int32_t dataId, ArrayIndexType_t index) = 0;
    virtual Array::ITechnologyIndexConverter<unsigned int>::Ptr
    getIndexConverter(int32_t objId, ArrayMappingIdType_t arrayMappingId) = 0;
    virtual Array::ITechnologyIndexAccessor<unsigned int>::Ptr
    getIndexAccessor(int32_t objId, ArrayMappingIdType_t arrayMappingId) = 0;

    // The stored context, or empty; adds nothing.
    Poco::SharedPtr<IContext> getContext(int32_t contextId);
    // Asks the factory; a context it makes replaces the stored one, an empty
    // answer leaves the map unchanged. Poco::NullPointerException without a
    // factory.
    Poco::SharedPtr<IContext> createContext(int32_t contextId);
    // The stored context; while it is empty (or there is none) the factory
    // is asked and its answer stored, empty or not.
    Poco::SharedPtr<IContext> getOrCreateContext(int32_t contextId);

private:
    std::map<int32_t, Poco::SharedPtr<IContext>> m_contextMap;
    Poco::SharedPtr<IContextFactory> m_contextFactory;
};

class ContextOutputDataHandlerBase : public MappingServiceManagerAccess {
public:
    enum ArrayItemActionType { Inserted = 0, Updated = 1, Removed = 2 };

    explicit ContextOutputDataHandlerBase(IMappingServiceManagerContainer* mappingServiceManagerContainer)
        : MappingServiceManagerAccess(mappingServiceManagerContainer)
    {}

    virtual bool outputContext(int32_t contextId, int32_t dataId, const InputTriggerId& trigger) = 0;
    virtual bool outputContextArray(int32_t contextId, int32_t dataId, ArrayIndexType_t index,
                                    ArrayItemActionType action, const InputTriggerId& trigger) = 0;
    virtual void prepareUpdateContextArray(int32_t contextId) = 0;
    virtual void endUpdateContextArray(int32_t contextId) = 0;
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
