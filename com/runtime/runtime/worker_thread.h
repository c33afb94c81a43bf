#pragma once

namespace oz::com::runtime {

class Component;

// Marks the calling thread as the worker thread of `root` for the object's
// lifetime. The root is only compared, never used.
class Worker_thread_mark {
public:
    explicit Worker_thread_mark(const Component* root) noexcept;
    ~Worker_thread_mark();

    Worker_thread_mark(const Worker_thread_mark&) = delete;
    Worker_thread_mark& operator=(const Worker_thread_mark&) = delete;

private:
    const Component* m_previous;
};

// True on the thread that runs the event loop of `root`: waiting there for
// work that only that loop can do would never end.
bool is_worker_thread_of(const Component* root) noexcept;

} // namespace oz::com::runtime
