#pragma once

namespace oz::com::cpp_binding::skeleton {

// True on the worker thread of the process's runtime root: waiting there for
// the connector would wait for the waiting thread itself. False when no root
// is held.
bool on_runtime_worker_thread() noexcept;

} // namespace oz::com::cpp_binding::skeleton
