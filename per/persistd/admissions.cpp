#include "admissions.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"

namespace persistency {

Admissions::Admissions(std::size_t limit_, unsigned short opening_timeout_ms_, std::uint32_t largest_opening_message_,
                       Admit admit_)
    : limit(limit_), opening_timeout_ms(opening_timeout_ms_), largest_opening_message(largest_opening_message_),
      admit(std::move(admit_))
{
}

Admissions::~Admissions() { stop(); }

bool Admissions::start(Accepted_connection& connection, const std::function<bool()>& stopped)
{
    std::unique_lock lock(mutex);
    reap();
    if (jobs.size() >= limit) {
        configuration_helper::get_logger().LogWarn()
            << "Too many connections wait for admission. Accepting again when one is done.";
    }
    // Polled: a stop request only shuts the listening socket down.
    while (!stopping && jobs.size() >= limit) {
        if (stopped()) {
            return false;
        }
        room.wait_for(lock, std::chrono::milliseconds(100));
        reap();
    }
    if (stopping) {
        return false;
    }
    Job& job = jobs.emplace_back();
    job.waiting = connection.socket.get();
    try {
        job.thread =
            std::thread([this, &job, taken = std::move(connection)]() mutable { run(job, std::move(taken)); });
    } catch (const std::system_error&) {
        // No thread to spare: the connection (already closed) is dropped.
        jobs.pop_back();
        return false;
    }
    return true;
}

void Admissions::run(Job& job, Accepted_connection connection)
{
    auto& logger = configuration_helper::get_logger();
    try {
        auto& socket = *connection.socket;
        socket.set_max_message_size(largest_opening_message);
        const configuration_helper::JsonParser opening = socket.recv_message_with_timeout(opening_timeout_ms);
        socket.set_max_message_size(configuration_helper::JsonSocket::default_max_message_size);
        bool admitting = false;
        {
            const std::lock_guard guard(mutex);
            job.waiting = nullptr;
            admitting = !stopping;
        }
        if (admitting) {
            const std::lock_guard guard(admit_mutex);
            admit(std::move(connection), opening);
        }
    } catch (const std::exception& error) {
        // Whatever one client sends must not end the service for the others.
        logger.LogWarn() << "caught exception: " << error.what();
    } catch (...) {
        logger.LogWarn() << "caught exception: unknown";
    }
    {
        const std::lock_guard guard(mutex);
        job.waiting = nullptr;
    }
    // What was not handed over is closed before the job counts as done, so
    // that the bound also covers the descriptors.
    connection = Accepted_connection{};
    const std::lock_guard guard(mutex);
    job.done = true;
    room.notify_all();
}

void Admissions::reap()
{
    for (auto job = jobs.begin(); job != jobs.end();) {
        if (job->done) {
            job->thread.join();
            job = jobs.erase(job);
        } else {
            ++job;
        }
    }
}

void Admissions::stop()
{
    std::list<Job> ending;
    {
        const std::lock_guard guard(mutex);
        stopping = true;
        for (auto& job : jobs) {
            if (job.waiting != nullptr) {
                job.waiting->shutdown();
            }
        }
        ending.splice(ending.end(), jobs);
    }
    for (auto& job : ending) {
        job.thread.join();
    }
}

} // namespace persistency
