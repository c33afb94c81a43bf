#pragma once

// Helpers of the inter-process path tests: an incident log that keeps every
// entry, a task executor on an asio loop, and byte helpers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "nx/com/runtime/payload.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/testing/incident_log.h"
#include "oz/com/task_executor.h"

namespace oz::com::bridge::ipc::test {

using Incident_log = oz::com::service::testing::Incident_log;

// The runtime's executor: tasks run on the loop's thread.
class Loop_executor final : public oz::com::Task_executor {
public:
    explicit Loop_executor(std::shared_ptr<asio::io_context> loop) : m_loop(std::move(loop)) {}
    void post(std::move_only_function<void()>&& task) override { asio::post(*m_loop, std::move(task)); }

private:
    std::shared_ptr<asio::io_context> m_loop;
};

using Bytes = std::vector<std::uint8_t>;

inline nx::com::runtime::Serialized_payload payload_of(std::uint32_t type, Bytes bytes)
{
    nx::com::runtime::Serialized_payload payload;
    payload.serialization_type = type;
    if (!bytes.empty()) {
        payload.payload = nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)));
    }
    return payload;
}

inline Bytes bytes_of(const nx::com::runtime::Payload_view& view)
{
    return view.empty() ? Bytes{} : Bytes(view.begin, view.end);
}

inline nx::com::runtime::Payload_view view_of(Bytes bytes)
{
    return nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)));
}

} // namespace oz::com::bridge::ipc::test
