#pragma once

// The future and promise instances that libcomrt compiles once for the
// runtime's own result types.

#include <memory>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/method_result.h"
#include "nx/com/runtime/return_code.h"
#include "nx/com/runtime/service_handle.h"

namespace nx::com {

extern template class Future<runtime::Return_code>;
extern template class Promise<runtime::Return_code>;
extern template class Future<runtime::Method_result>;
extern template class Promise<runtime::Method_result>;
extern template class Future<std::shared_ptr<runtime::Method_call>>;
extern template class Promise<std::shared_ptr<runtime::Method_call>>;
extern template class Future<std::vector<runtime::Service_handle>>;
extern template class Promise<std::vector<runtime::Service_handle>>;

} // namespace nx::com
