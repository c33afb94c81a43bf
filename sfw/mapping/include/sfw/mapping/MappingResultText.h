#pragma once

// Results of one mapping step and their fixed texts for log lines.

#include <string>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

enum AttributeMappingResult : int {
  MappingUnchanged = 0,
  MappingAttributeDeleted = 1,
  MappingSuccess = 2,
  MappingFailure = 3,
  MappingDeleteObject = 4,
};

enum ObjectMappingResult : int {
  ObjectMappingUnchanged = 0,
  ObjectMappingDeleted = 1,
  ObjectMappingCreate = 2,
};

enum ZrbMethodMappingResult : int {
  ZrbMethodMappingUnchanged = 0,
  ZrbMethodMappingAbort = 1,
};

std::string toStr(const AttributeMappingResult& result);
std::string toStr(const ObjectMappingResult& result);
std::string toStr(const ZrbMethodMappingResult& result);

}  // namespace DataHandler
}  // namespace Mapping
}  // namespace Wexa
