#pragma once

// The interface's application error and the texts of the interface's
// result values.

#include <cstdint>
#include <string>

#include "ara/ucm/PackageManagement.h"
#include "service/result_code.h"

namespace ara::ucm::service {

using UCMServiceFailed = ara::ucm::PackageManagement::UCMServiceFailed;

// All twelve codes hold the same value.
UCMServiceFailed make_failure(std::uint8_t code);
// 1 "General reject" ... 5 "Reserved"; empty outside.
std::string failure_text(std::uint8_t code);
// The UCMServiceFailed code a result code maps to.
std::uint8_t failure_code_of(Result_code code);

// "<text> (code <n>)" for the interface's result enumerations.
std::string describe(TransferStartResult value);
std::string describe(TransferDataResult value);
std::string describe(TransferExitResult value);
std::string describe(InstallationResult value);
std::string describe_failure(std::uint8_t code);

} // namespace ara::ucm::service
