#pragma once

// The owner of a mapping service's manager and the container its data
// handlers ask for it. The manager is made once by createMappingServiceManager
// and dropped by resetMappingServiceManager; a copy handed out before keeps
// it alive until that copy goes. The pointer is swapped under a lock: the
// database's threads ask for it while the service starts and stops.

#include "sfw/mapping/IMappingServiceManagerContainer.h"
#include "sfw/mapping/MappingServiceFactories.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Mapping {

class MappingServiceBootstrap : public IMappingServiceManagerContainer {
public:
  MappingServiceBootstrap() = default;
  ~MappingServiceBootstrap() override;
  MappingServiceBootstrap(const MappingServiceBootstrap&) = delete;
  MappingServiceBootstrap& operator=(const MappingServiceBootstrap&) = delete;

  Poco::SharedPtr<IMappingServiceManager> getMappingServiceManager() const override;

  // Nothing when a manager exists (the factories are not kept then).
  void createMappingServiceManager(
      Poco::SharedPtr<Factory::IXObjectReferenceFactory> xObjectReferenceFactory,
      Poco::SharedPtr<Factory::ICANDataHandlerFactory> canDataHandlerFactory,
      Poco::SharedPtr<Factory::IContextInputDataHandlerFactory> contextInputFactory,
      Poco::SharedPtr<Factory::IContextOutputDataHandlerFactory> contextOutputFactory,
      Poco::SharedPtr<Factory::IDiagInputDataHandlerFactory> diagInputFactory,
      Poco::SharedPtr<Factory::ILsgInputDataHandlerFactory> lsgInputFactory,
      Poco::SharedPtr<Factory::ILsgOutputDataHandlerFactory> lsgOutputFactory,
      Poco::SharedPtr<Factory::IServiceDataHandlerInputBaseFactory> serviceInputFactory,
      Poco::SharedPtr<Factory::IServiceDataHandlerOutputBaseFactory> serviceOutputFactory,
      Poco::SharedPtr<Factory::ISystemEventInputDataHandlerFactory> systemEventFactory,
      Poco::SharedPtr<Factory::ICanEventInputDataHandlerFactory> canEventFactory,
      Poco::SharedPtr<Factory::IZrbLsgEventInputDataHandlerFactory> zrbLsgEventFactory,
      Poco::SharedPtr<Factory::IZrbFunctionEventInputDataHandlerFactory> zrbFunctionEventFactory);
  void resetMappingServiceManager();

private:
  mutable Poco::FastMutex m_mutex;
  Poco::SharedPtr<IMappingServiceManager> m_mappingServiceManager;
};

}  // namespace Mapping
}  // namespace Wexa
