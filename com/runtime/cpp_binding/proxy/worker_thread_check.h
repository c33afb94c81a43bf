#pragma once

namespace oz::com::cpp_binding::proxy {

// True on the worker thread of the process's runtime. Waiting there for work
// that only that thread can do would never end.
bool on_runtime_worker_thread() noexcept;

} // namespace oz::com::cpp_binding::proxy
