#pragma once

// A registry of worker threads: each task gets a thread and an id of its
// own; a cleaner thread joins a worker once its task has returned. Stop asks
// every task to end and returns once all have been joined, but for the
// task it is called from (its handler's owner destroyed from inside it):
// that thread cannot wait for itself, so it leaves the registry and ends by
// itself once its task returns, touching nothing of the handler.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace thread_handler {

class ThreadStatusObserverIf {
public:
    virtual ~ThreadStatusObserverIf() = default;
    virtual void ThreadCompleted(std::uint32_t id) = 0;
};

class ThreadWorker : public std::enable_shared_from_this<ThreadWorker> {
public:
    ThreadWorker(std::function<void()> task, std::function<void()> stop, std::function<void()> update,
                 ThreadStatusObserverIf& observer, std::uint32_t id);
    ~ThreadWorker();

    // The thread keeps its worker (a shared reference) until it ends.
    void Start();
    bool Join();
    // On the worker's own thread: the thread is let go, and reports to
    // nobody when its task returns.
    void Detach();
    void Stop();
    void Update();

private:
    void Run();

    std::function<void()> mTask;
    std::function<void()> mStop;
    std::function<void()> mUpdate;
    ThreadStatusObserverIf& mObserver;
    std::mutex mThreadMutex;
    std::thread mThread;
    std::uint32_t mId;
    bool mDetached = false; // used by the worker's own thread only
};

class ThreadHandler final : public ThreadStatusObserverIf {
public:
    ThreadHandler() = default;
    ~ThreadHandler() override;
    ThreadHandler(const ThreadHandler&) = delete;
    ThreadHandler& operator=(const ThreadHandler&) = delete;

    static std::shared_ptr<ThreadHandler> Instance();

    void StartThread(std::function<void()> task, std::function<void()> stop = {}, std::function<void()> update = {});
    void UpdateThreads();
    void Stop();
    void ThreadCompleted(std::uint32_t id) override;

private:
    std::uint32_t GetNewThreadId();
    void CleanerThread();
    void CleanCompletedThreads();

    std::map<std::uint32_t, std::shared_ptr<ThreadWorker>> mWorkers;
    std::atomic<bool> mRunning{true};
    std::condition_variable mCompletedCondition;
    std::deque<std::uint32_t> mCompletedIds;
    std::thread mCleaner;
    std::uint32_t mLastId = 0;
    std::set<std::uint32_t> mIdsInUse;
    std::mutex mCompletedMutex;
    std::mutex mWorkersMutex;
};

} // namespace thread_handler
