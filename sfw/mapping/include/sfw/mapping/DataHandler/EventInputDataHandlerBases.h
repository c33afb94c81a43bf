#pragma once

// The receivers of ZRB unit and function events, system events, CAN events
// and diagnosis value changes. The manager creates one of each through the
// mapping service's factories; the dispatch calls them on the mapping
// worker. Concrete receivers belong to the mapping services.

#include "sfw/mapping/DataHandler/DiagnosticData.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"

#include <cstdint>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

enum ZRB_LSG_EVENT_T : uint32_t {
  ZRB_LSG_EVENT_UNKNOWN = 0,
  ZRB_LSG_EVENT_INDICATION_RESET = 1,
  ZRB_LSG_EVENT_CONFIG_VALID = 2,
  ZRB_LSG_EVENT_CACHE_VALID = 3,
  ZRB_LSG_EVENT_INDICATION_ERROR = 4,
  ZRB_LSG_EVENT_BUS_ACTIVE = 5,
  ZRB_LSG_EVENT_CLUSTER_ACTIVE = 6,
  ZRB_LSG_EVENT_SHUTDOWN = 7,
};

enum ZRB_FUNCTION_EVENT_T : uint32_t {
  ZRB_FUNCTION_EVENT_INDICATION_ERROR = 0,
  ZRB_FUNCTION_EVENT_RETRY_TIMEOUT = 1,
  ZRB_FUNCTION_EVENT_START_PROCESSING = 2,
  ZRB_FUNCTION_EVENT_PROCESSING_FINISHED = 3,
  ZRB_FUNCTION_EVENT_NO_ERROR = 4,
  ZRB_FUNCTION_EVENT_METHOD_ABORTED = 5,
};

enum SYSTEM_EVENT_T : uint32_t {
  SYSTEM_EVENT_FACTORY_RESET_FINISHED = 0,
  SYSTEM_EVENT_SYSTEM_START = 1,
};

enum CAN_EVENT_T : uint32_t {
  CAN_EVENT_DATA_VALID = 0,
};

class ZrbLsgEventInputDataHandlerBase : public MappingServiceManagerAccess {
public:
  using MappingServiceManagerAccess::MappingServiceManagerAccess;
  virtual bool inputZrbLsgEvent(uint32_t lsgId, ZRB_LSG_EVENT_T event, bool state) = 0;
  virtual bool getZrbLsgState(uint32_t lsgId, ZRB_LSG_EVENT_T event, bool& state) = 0;
};

class ZrbFunctionEventInputDataHandlerBase : public MappingServiceManagerAccess {
public:
  using MappingServiceManagerAccess::MappingServiceManagerAccess;
  virtual bool inputZrbFunctionEvent(ZRB_FUNCTION_EVENT_T event, uint32_t lsgId, uint32_t fctId) = 0;
};

class SystemEventInputDataHandlerBase : public MappingServiceManagerAccess {
public:
  using MappingServiceManagerAccess::MappingServiceManagerAccess;
  virtual bool inputSystemEvent(SYSTEM_EVENT_T event) = 0;
};

class CanEventInputDataHandlerBase : public MappingServiceManagerAccess {
public:
  using MappingServiceManagerAccess::MappingServiceManagerAccess;
  virtual bool inputCanEvent(CAN_EVENT_T event, uint32_t value) = 0;
};

class DiagInputDataHandlerBase : public MappingServiceManagerAccess {
public:
  using MappingServiceManagerAccess::MappingServiceManagerAccess;
  virtual bool handleDiagnosticDataChanged(const Diagnosis::DiagnosticDataKey_t& key) = 0;
  virtual void initialDiagnosticValuesRequest() = 0;
};

}  // namespace DataHandler
}  // namespace Mapping
}  // namespace Wexa
