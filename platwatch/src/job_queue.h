#pragma once

// Deferred pieces of work, oldest first. No lock of its own: the owner
// serialises every access.

#include <cstddef>
#include <deque>
#include <memory>

namespace platwatch {

class Job {
public:
    virtual void execute() = 0;
    virtual ~Job() = default;
};

class JobQueue {
public:
    virtual std::shared_ptr<Job> front() = 0;
    virtual bool empty() = 0;
    virtual std::size_t size() = 0;
    virtual void pop() = 0;
    virtual void push(std::shared_ptr<Job> job) = 0;
    virtual ~JobQueue() = default;
};

class FIFOJobQueue final : public JobQueue {
public:
    std::shared_ptr<Job> front() override { return empty() ? nullptr : m_jobs.front(); }
    bool empty() override { return m_jobs.empty(); }
    std::size_t size() override { return m_jobs.size(); }
    void pop() override
    {
        if (!empty()) {
            m_jobs.pop_front();
        }
    }
    void push(std::shared_ptr<Job> job) override { m_jobs.push_back(std::move(job)); }

private:
    std::deque<std::shared_ptr<Job>> m_jobs;
};

inline std::shared_ptr<JobQueue> make_job_queue() { return std::make_shared<FIFOJobQueue>(); }

} // namespace platwatch
