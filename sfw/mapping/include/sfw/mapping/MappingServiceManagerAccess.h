#pragma once

// Base of every data handler: finds the container's current manager.

#include "sfw/mapping/IMappingServiceManagerContainer.h"

namespace Wexa {
namespace Mapping {

class MappingServiceManagerAccess {
public:
  explicit MappingServiceManagerAccess(IMappingServiceManagerContainer* container)
      : m_mappingServiceManagerContainer(container)
  {
  }
  virtual ~MappingServiceManagerAccess() = default;

  // Null without a container or without a current manager.
  Poco::SharedPtr<IMappingServiceManager> getMappingServiceManager() const
  {
    return m_mappingServiceManagerContainer == nullptr ? Poco::SharedPtr<IMappingServiceManager>()
                                                       : m_mappingServiceManagerContainer->getMappingServiceManager();
  }

protected:
  IMappingServiceManagerContainer* m_mappingServiceManagerContainer;  // not owned
};

}  // namespace Mapping
}  // namespace Wexa
