#include "thread_handler.h"

namespace thread_handler {

namespace {

// On a worker's thread: its handler and worker, until that handler is
// stopped from this thread.
struct Current_worker {
    const ThreadStatusObserverIf* handler = nullptr;
    std::uint32_t id = 0;
};
thread_local Current_worker t_current;

} // namespace

ThreadWorker::ThreadWorker(std::function<void()> task, std::function<void()> stop, std::function<void()> update,
                           ThreadStatusObserverIf& observer, std::uint32_t id)
    : mTask(std::move(task)), mStop(std::move(stop)), mUpdate(std::move(update)), mObserver(observer), mId(id)
{
}

ThreadWorker::~ThreadWorker() = default;

void ThreadWorker::Start()
{
    std::lock_guard lock(mThreadMutex);
    mThread = std::thread([self = shared_from_this()] { self->Run(); });
}

void ThreadWorker::Run()
{
    t_current = {&mObserver, mId};
    mTask();
    // A detached worker's handler may be gone already.
    if (!mDetached) {
        mObserver.ThreadCompleted(mId);
    }
}

bool ThreadWorker::Join()
{
    std::thread thread;
    {
        std::lock_guard lock(mThreadMutex);
        if (!mThread.joinable()) {
            return false;
        }
        thread = std::move(mThread);
    }
    thread.join();
    return true;
}

void ThreadWorker::Detach()
{
    // Start stores the handle under the mutex: by now it is there.
    std::lock_guard lock(mThreadMutex);
    mDetached = true;
    if (mThread.joinable()) {
        mThread.detach();
    }
}

void ThreadWorker::Stop()
{
    if (mStop) {
        mStop();
    }
}

void ThreadWorker::Update()
{
    if (mUpdate) {
        mUpdate();
    }
}

ThreadHandler::~ThreadHandler()
{
    Stop();
}

std::shared_ptr<ThreadHandler> ThreadHandler::Instance()
{
    static const std::shared_ptr<ThreadHandler>& instance =
        *new const std::shared_ptr<ThreadHandler>(std::make_shared<ThreadHandler>());
    return instance;
}

std::uint32_t ThreadHandler::GetNewThreadId()
{
    do {
        mLastId = mLastId == 4294967295u ? 1 : mLastId + 1;
    } while (mIdsInUse.contains(mLastId));
    mIdsInUse.insert(mLastId);
    return mLastId;
}

void ThreadHandler::StartThread(std::function<void()> task, std::function<void()> stop, std::function<void()> update)
{
    std::shared_ptr<ThreadWorker> worker;
    {
        std::lock_guard lock(mWorkersMutex);
        if (!mRunning) {
            return;
        }
        const std::uint32_t id = GetNewThreadId();
        worker = std::make_shared<ThreadWorker>(std::move(task), std::move(stop), std::move(update), *this, id);
        mWorkers.emplace(id, worker);
        if (!mCleaner.joinable()) {
            mCleaner = std::thread([this] { CleanerThread(); });
        }
    }
    worker->Start();
}

void ThreadHandler::UpdateThreads()
{
    std::lock_guard lock(mWorkersMutex);
    for (auto& [id, worker] : mWorkers) {
        worker->Update();
    }
}

void ThreadHandler::Stop()
{
    if (!mRunning) {
        return;
    }
    {
        std::lock_guard lock(mCompletedMutex);
        mRunning = false;
    }
    std::shared_ptr<ThreadWorker> own;
    {
        std::lock_guard lock(mWorkersMutex);
        for (auto& [id, worker] : mWorkers) {
            worker->Stop();
        }
        // Called from one of this handler's tasks: the cleaner must not
        // wait for that thread, nor the thread report to a handler that is
        // about to go.
        if (t_current.handler == static_cast<const ThreadStatusObserverIf*>(this)) {
            if (const auto entry = mWorkers.find(t_current.id); entry != mWorkers.end()) {
                own = entry->second;
                mWorkers.erase(entry);
                mIdsInUse.erase(t_current.id);
            }
            t_current = {};
        }
    }
    if (own) {
        own->Detach();
    }
    mCompletedCondition.notify_one();
    if (mCleaner.joinable()) {
        // The cleaner ends once every task has returned: each task ends on
        // its stop (the capability engine's on its own flag, set first).
        mCleaner.join();
    }
}

void ThreadHandler::ThreadCompleted(std::uint32_t id)
{
    std::unique_lock lock(mCompletedMutex);
    mCompletedIds.push_back(id);
    // The cleaner sees the id only once this thread has fully ended.
    std::notify_all_at_thread_exit(mCompletedCondition, std::move(lock));
}

void ThreadHandler::CleanerThread()
{
    for (;;) {
        {
            std::lock_guard lock(mWorkersMutex);
            if (!mRunning && mWorkers.empty()) {
                return;
            }
        }
        std::unique_lock lock(mCompletedMutex);
        if (mRunning) {
            mCompletedCondition.wait(lock, [this] { return !mRunning || !mCompletedIds.empty(); });
        } else {
            // Stopping: the workers still running report when they end.
            mCompletedCondition.wait_for(lock, std::chrono::milliseconds(50), [this] { return !mCompletedIds.empty(); });
        }
        CleanCompletedThreads();
    }
}

void ThreadHandler::CleanCompletedThreads()
{
    std::lock_guard lock(mWorkersMutex);
    while (!mCompletedIds.empty()) {
        const std::uint32_t id = mCompletedIds.front();
        const auto worker = mWorkers.find(id);
        if (worker == mWorkers.end()) {
            mCompletedIds.pop_front(); // not ours: nothing to join
            continue;
        }
        if (!worker->second->Join()) {
            continue; // its handle is being stored; try again
        }
        mWorkers.erase(worker);
        mIdsInUse.erase(id);
        mCompletedIds.pop_front();
    }
}

} // namespace thread_handler
