/*
 * Explicitly instantiates Future and Promise for void and the runtime's result, call and handle
 * types, which compiles all their non-template members here, even those nobody calls.
 */
#include "nx/com/future.h"

#include "nx/com/runtime/futures.h"

namespace nx::com {

template class Future<void>;
template class Promise<void>;
template class Future<runtime::Return_code>;
template class Promise<runtime::Return_code>;
template class Future<runtime::Method_result>;
template class Promise<runtime::Method_result>;
template class Future<std::shared_ptr<runtime::Method_call>>;
template class Promise<std::shared_ptr<runtime::Method_call>>;
template class Future<std::vector<runtime::Service_handle>>;
template class Promise<std::vector<runtime::Service_handle>>;

} // namespace nx::com
