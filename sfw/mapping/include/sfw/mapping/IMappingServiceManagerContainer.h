#pragma once

// The holder of a mapping service's current manager. Data handlers keep the
// container, never the manager, and ask it each time: after a reset they
// get a null pointer and skip their work.

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Mapping {

class IMappingServiceManager;

class IMappingServiceManagerContainer {
public:
  virtual ~IMappingServiceManagerContainer() = default;
  virtual Poco::SharedPtr<IMappingServiceManager> getMappingServiceManager() const = 0;
};

}  // namespace Mapping
}  // namespace Wexa
