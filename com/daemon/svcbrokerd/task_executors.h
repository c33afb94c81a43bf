#pragma once

#include <memory>

namespace asio {
class io_context;
}

namespace oz::com {
class Task_executor;
}

namespace oz::com::svcbrokerd {

// Runs each task at once on the calling thread; an empty task throws
// std::bad_function_call.
std::shared_ptr<oz::com::Task_executor> create_task_executor_direct();

// Posts each task to the event loop: it runs later on the worker thread, in
// posting order.
std::shared_ptr<oz::com::Task_executor> create_task_executor_asio(std::shared_ptr<asio::io_context> io_service);

} // namespace oz::com::svcbrokerd
