/*
 * Turns the mapping result enums into the names of their enumerators, with a fixed "Unknown" text
 * for any other value.
 */
#include "sfw/mapping/MappingResultText.h"

namespace Wexa {
namespace Mapping {
namespace DataHandler {

std::string toStr(const AttributeMappingResult& result)
{
  // There is no default label, so compilers that check enum switches can warn when an enumerator
  // is added without a case here. A value outside the enum, for instance from a cast, falls out to
  // the return below.
  switch (result) {
    case MappingUnchanged: return "MappingUnchanged";
    case MappingAttributeDeleted: return "MappingAttributeDeleted";
    case MappingSuccess: return "MappingSuccess";
    case MappingFailure: return "MappingFailure";
    case MappingDeleteObject: return "MappingDeleteObject";
  }
  return "Unknown AttributeMappingResult";
}

std::string toStr(const ObjectMappingResult& result)
{
  switch (result) {
    case ObjectMappingUnchanged: return "ObjectMappingUnchanged";
    case ObjectMappingDeleted: return "ObjectMappingDeleted";
    case ObjectMappingCreate: return "ObjectMappingCreate";
  }
  return "Unknown ObjectMappingResult";
}

std::string toStr(const ZrbMethodMappingResult& result)
{
  switch (result) {
    case ZrbMethodMappingUnchanged: return "ZrbMethodMappingUnchanged";
    case ZrbMethodMappingAbort: return "ZrbMethodMappingAbort";
  }
  return "Unknown ZrbMethodMappingResult";
}

}  // namespace DataHandler
}  // namespace Mapping
}  // namespace Wexa
