#pragma once

// An IPC link that takes no database callbacks: every request of the
// database is refused (ErrorOnUpdate) and every report of it ignored. The
// base of the links that the tests, the fuzz harness and the benchmark
// drive with host input only.

#include "sfw/mapping/MappingServiceDataHandler.h"

#include <string>
#include <vector>

namespace sfw_mapping_test {

class LinkWithoutDatabase : public Wexa::Mapping::MappingServiceDataHandler {
public:
  Wexa::Mapping::OperationResult::Enum handleCreatedXObject(const std::string&, const std::string&,
                                                            const Wexa::Data::XObjectBase&,
                                                            Wexa::Mapping::ProcessingData&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  Wexa::Mapping::OperationResult::Enum handleUpdateXObject(const std::string&, const std::string&,
                                                           const Wexa::Data::XObjectBase&,
                                                           Wexa::Mapping::ProcessingData&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  Wexa::Mapping::OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                                    const Wexa::Data::XObjectBase&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override
  {
  }
  Wexa::Mapping::OperationResult::Enum handleDeleteAttributesRequested(const std::string&, const std::string&,
                                                                       const Wexa::Data::XObjectBase&,
                                                                       const std::vector<std::string>&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }
};

}  // namespace sfw_mapping_test
