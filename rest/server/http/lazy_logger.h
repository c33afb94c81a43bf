#pragma once

// The logging handle of a request or a reply, made when it writes its
// first line. Every request makes one of each, and making a handle numbers
// it in the process's table of tags; nearly none of them ever writes. The
// level tests ask ara::log (or the override) without a handle, as every
// handle's do.

#include <atomic>
#include <memory>

#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class LazyLogger {
public:
    // `tag` must outlive the handle (a literal).
    explicit LazyLogger(const char* tag) noexcept : m_tag(tag) {}
    ~LazyLogger() { delete m_logger.load(std::memory_order_acquire); }
    LazyLogger(const LazyLogger&) = delete;
    LazyLogger& operator=(const LazyLogger&) = delete;

    ara::log::LogStream LogError() const { return Get().LogError(); }
    ara::log::LogStream LogVerbose() const { return Get().LogVerbose(); }
    bool IsVerboseEnabled() const { return Levels().IsVerboseEnabled(); }

private:
    // Two threads that log at once make one handle each; one is kept.
    const util::Logger& Get() const
    {
        util::Logger* logger = m_logger.load(std::memory_order_acquire);
        if (logger == nullptr) {
            auto made = std::make_unique<util::Logger>(m_tag);
            if (m_logger.compare_exchange_strong(logger, made.get(), std::memory_order_acq_rel)) {
                logger = made.release();
            }
        }
        return *logger;
    }

    static const util::Logger& Levels()
    {
        static const util::Logger levels("HTTP_SERVER_LEVELS");
        return levels;
    }

    const char* m_tag;
    mutable std::atomic<util::Logger*> m_logger{nullptr};
};

} // namespace ara::rest::impl
