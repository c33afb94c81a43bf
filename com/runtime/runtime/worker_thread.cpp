/*
 * Keeps one root pointer per thread, which scoped marks set and restore.
 */
#include "worker_thread.h"

namespace oz::com::runtime {

namespace {

thread_local const Component* current_worker_root = nullptr;

} // namespace

// Marks must end in reverse order on the thread that made them, as each puts back the value it
// found.
Worker_thread_mark::Worker_thread_mark(const Component* root) noexcept : m_previous(current_worker_root)
{
    current_worker_root = root;
}

Worker_thread_mark::~Worker_thread_mark() { current_worker_root = m_previous; }

bool is_worker_thread_of(const Component* root) noexcept { return root != nullptr && current_worker_root == root; }

} // namespace oz::com::runtime
