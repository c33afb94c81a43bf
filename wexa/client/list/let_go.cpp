/*
 * Keeps one process-wide hook behind a mutex and runs it for a child being let go.
 */
#include "list/let_go.h"

#include <mutex>
#include <utility>

namespace wexa::detail {
namespace {

std::mutex hook_mutex;
std::function<void(const BaseXObject&)> let_go_hook;

} // namespace

void SetLetGoHook(std::function<void(const BaseXObject& child)> hook)
{
    const std::lock_guard guard(hook_mutex);
    let_go_hook = std::move(hook);
}

void LetGoFound(const BaseXObject& child)
{
    // The hook runs from a copy after hook_mutex is released, so one that blocks does not stall
    // SetLetGoHook.
    std::function<void(const BaseXObject&)> hook;
    {
        const std::lock_guard guard(hook_mutex);
        hook = let_go_hook;
    }
    if (hook) {
        hook(child);
    }
}

} // namespace wexa::detail
