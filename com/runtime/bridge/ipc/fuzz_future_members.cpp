// The fuzzer links no comrt, whose future.cpp instantiates these members for
// every other build; clang cannot instantiate the whole Promise<void> class
// (the requires-clauses of set_value), so the members used are named here.

#include "nx/com/future.h"

template void nx::com::Future<void>::get();
template void nx::com::Future<void>::release() noexcept;
template nx::com::Future<void>::~Future();
template nx::com::Future<void> nx::com::Promise<void>::get_future();
template void nx::com::Promise<void>::set_exception(std::exception_ptr);
template nx::com::Promise<void>::~Promise();
template nx::com::Future<void>::Future(std::future<void>, std::shared_ptr<nx::com::future_detail::State>) noexcept;
