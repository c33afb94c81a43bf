#pragma once

#include <memory>

#include "nx/com/runtime/method_call.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::connector {

class Reply_guard;

// The consumer's handle of a call. Hands the provider's handle back to the
// worker thread when released, so the provider never sees its release on a
// consumer thread, and tells the call's reply that nobody waits for it any
// more. Without an executor the provider's handle is released where this
// one is: a provider that takes calls on any thread lets go of them on any
// thread too, and the releasing thread then spares the worker a wake-up
// per call.
class Method_call_handle_post_destruction final : public nx::com::runtime::Method_call {
public:
    Method_call_handle_post_destruction(std::shared_ptr<oz::com::Task_executor> executor,
                                        std::shared_ptr<nx::com::runtime::Method_call> call,
                                        std::weak_ptr<Reply_guard> reply = {});
    // Ends the process if the executor refuses the task.
    ~Method_call_handle_post_destruction() override;

    Method_call_handle_post_destruction(const Method_call_handle_post_destruction&) = delete;
    Method_call_handle_post_destruction& operator=(const Method_call_handle_post_destruction&) = delete;

private:
    std::shared_ptr<oz::com::Task_executor> m_executor;
    std::shared_ptr<nx::com::runtime::Method_call> m_call;
    std::weak_ptr<Reply_guard> m_reply;
};

} // namespace oz::com::connector
