/*
 * Abstract creation interfaces that let the manager obtain its data handlers without knowing their
 * concrete classes. A mapping service implements them and passes them through
 * createMappingServiceManager into the manager, which calls the matching create method and stores
 * the result. The container pointer given to each call is the handler's way back to the current
 * manager, and through it to the other handlers. No interface here caches a handler: reuse is the
 * manager's task, so a second create call is a second request. Only the two service-handler
 * factories carry state.
 */
#pragma once

// The factories a concrete mapping service hands the bootstrap: one per
// kind of data handler, each asked with the manager container (and the key
// of a keyed handler) when the manager first needs that handler.

#include "Wexa/Mapping/DataHandler/ServiceDataHandlerInputBaseImpl.h"
#include "Wexa/Mapping/DataHandler/ServiceDataHandlerOutputBaseImpl.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>

namespace Wexa {
namespace Mapping {

class IMappingServiceManagerContainer;
class XObjectRefBase;

namespace DataHandler {
// Forward declarations are enough for these types because the create methods only name them inside
// SharedPtr return types. A class that implements a factory needs the full definition of the
// handler it builds.
class CANDataHandlerBase;
class ContextInputDataHandlerBase;
class ContextOutputDataHandlerBase;
class DiagInputDataHandlerBase;
class LsgInputDataHandlerBase;
class LsgOutputDataHandlerBase;
class ServiceDataHandlerInputBase;
class ServiceDataHandlerOutputBase;
class SystemEventInputDataHandlerBase;
class CanEventInputDataHandlerBase;
class ZrbLsgEventInputDataHandlerBase;
class ZrbFunctionEventInputDataHandlerBase;
}  // namespace DataHandler

namespace Factory {

class IXObjectReferenceFactory {
public:
  virtual ~IXObjectReferenceFactory() = default;
  virtual Poco::SharedPtr<XObjectRefBase> createXObjectReferenceResolver(IMappingServiceManagerContainer* c) = 0;
};

class ICANDataHandlerFactory {
public:
  virtual ~ICANDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::CANDataHandlerBase> createCANDataHandler(IMappingServiceManagerContainer* c) = 0;
};

class IContextInputDataHandlerFactory {
public:
  virtual ~IContextInputDataHandlerFactory() = default;
  // The service id is the manager's map key for the result, so the handler has to belong to that
  // service alone: ids 1 and 2 lead to two calls and two stored handlers.
  virtual Poco::SharedPtr<DataHandler::ContextInputDataHandlerBase>
  createContextDataHandler(IMappingServiceManagerContainer* c, int32_t serviceId) = 0;
};

class IContextOutputDataHandlerFactory {
public:
  virtual ~IContextOutputDataHandlerFactory() = default;
  // Has the same name and parameters as the create method of the context input factory but another
  // return type, so one class cannot implement both interfaces.
  virtual Poco::SharedPtr<DataHandler::ContextOutputDataHandlerBase>
  createContextDataHandler(IMappingServiceManagerContainer* c, int32_t serviceId) = 0;
};

class IDiagInputDataHandlerFactory {
public:
  virtual ~IDiagInputDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::DiagInputDataHandlerBase>
  createDiagInputDataHandler(IMappingServiceManagerContainer* c) = 0;
};

class ILsgInputDataHandlerFactory {
public:
  virtual ~ILsgInputDataHandlerFactory() = default;
  // The key is one byte wide, so a manager can hold at most 256 of these, for LSG ids 0 to 255.
  virtual Poco::SharedPtr<DataHandler::LsgInputDataHandlerBase>
  createLsgInputDataHandler(IMappingServiceManagerContainer* c, uint8_t lsgId) = 0;
};

class ILsgOutputDataHandlerFactory {
public:
  virtual ~ILsgOutputDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::LsgOutputDataHandlerBase>
  createLsgOutputDataHandler(IMappingServiceManagerContainer* c, uint8_t lsgId) = 0;
};

// The two service-handler factories own the implementation object their
// handlers work through.
class IServiceDataHandlerInputBaseFactory {
public:
  // Takes ownership of impl, which must come from new and have no other owner: the same pointer
  // given to two factories would be deleted twice. Null is accepted, and impl() then returns null.
  explicit IServiceDataHandlerInputBaseFactory(DataHandler::ServiceDataHandlerInputBaseImpl* impl) : m_impl(impl) {}
  virtual ~IServiceDataHandlerInputBaseFactory() = default;
  virtual Poco::SharedPtr<DataHandler::ServiceDataHandlerInputBase>
  createServiceInputDataHandler(IMappingServiceManagerContainer* c, int32_t serviceId) = 0;
  // A borrowed pointer, valid only while this factory lives; the caller must not delete it.
  DataHandler::ServiceDataHandlerInputBaseImpl* impl() const { return m_impl.get(); }

protected:
  // The defaulted inline destructor deletes through this pointer and needs the complete type,
  // which is why the header includes the implementation's header instead of declaring the class.
  // The unique_ptr also makes the factory non-copyable.
  std::unique_ptr<DataHandler::ServiceDataHandlerInputBaseImpl> m_impl;
};

class IServiceDataHandlerOutputBaseFactory {
public:
  explicit IServiceDataHandlerOutputBaseFactory(DataHandler::ServiceDataHandlerOutputBaseImpl* impl) : m_impl(impl) {}
  virtual ~IServiceDataHandlerOutputBaseFactory() = default;
  virtual Poco::SharedPtr<DataHandler::ServiceDataHandlerOutputBase>
  createServiceOutputDataHandler(IMappingServiceManagerContainer* c, int32_t serviceId) = 0;
  DataHandler::ServiceDataHandlerOutputBaseImpl* impl() const { return m_impl.get(); }

protected:
  std::unique_ptr<DataHandler::ServiceDataHandlerOutputBaseImpl> m_impl;
};

class ISystemEventInputDataHandlerFactory {
public:
  virtual ~ISystemEventInputDataHandlerFactory() = default;
  // No key is passed here, unlike for the context, LSG and service handlers: the manager has a
  // single field for the result.
  virtual Poco::SharedPtr<DataHandler::SystemEventInputDataHandlerBase>
  createSystemEventInputDataHandler(IMappingServiceManagerContainer* c) = 0;
};

class ICanEventInputDataHandlerFactory {
public:
  virtual ~ICanEventInputDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::CanEventInputDataHandlerBase>
  createCanEventInputDataHandler(IMappingServiceManagerContainer* c) = 0;
};

class IZrbLsgEventInputDataHandlerFactory {
public:
  virtual ~IZrbLsgEventInputDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::ZrbLsgEventInputDataHandlerBase>
  createZrbLsgEventInputDataHandler(IMappingServiceManagerContainer* c) = 0;
};

class IZrbFunctionEventInputDataHandlerFactory {
public:
  virtual ~IZrbFunctionEventInputDataHandlerFactory() = default;
  virtual Poco::SharedPtr<DataHandler::ZrbFunctionEventInputDataHandlerBase>
  createZrbFunctionEventInputDataHandler(IMappingServiceManagerContainer* c) = 0;
};

}  // namespace Factory
}  // namespace Mapping
}  // namespace Wexa
