/*
 * Wraps a time provider in one class per time base kind, each answering now() from the provider it
 * owns. The offset master alone adds something to that reading: an atomic offset fed by its
 * connection and by its callers. Status queries return a separate object that keeps the flags and
 * the time as they were when asked. The provider pointer is used without a null check, so a
 * constructor must be given a real one.
 */
#pragma once

// The implementations behind the ara::time interfaces. No now() takes a
// lock: the offset master reads its offset with one atomic load.

#include <atomic>
#include <memory>

#include "ara/time/time_base.h"
#include "oz/time/tsp/time_synchronization_provider.h"
#include "oz/tsyn/common/timestamp_connection.h"

namespace ara::log {
// A declaration is enough, since this header uses Logger only through references; code that logs
// needs the full header.
class Logger;
}

namespace ara::time::impl {

using Provider = std::unique_ptr<oz::time::tsp::Time_Synchronization_Provider>;

// A snapshot: it holds copies and no link to the provider, so a caller wanting fresh flags asks
// the time base for a new one. T1 and T2 pick the time_point types of the two getters.
template <typename T1, typename T2>
class TimeBaseStatus_impl : public TimeBaseStatus<T1, T2> {
public:
    TimeBaseStatus_impl(bool synchronized, bool timed_out, std::chrono::nanoseconds time)
        : m_synchronized(synchronized), m_timed_out(timed_out), m_time(time)
    {}
    typename T1::time_point getTime() override { return typename T1::time_point(m_time); }
    typename T2::time_point getUnderlyingTime() override { return typename T2::time_point(m_time); }
    bool getStatusFlag(StatusFlag flag) override
    {
        switch (flag) {
        case StatusFlag::kTimeOut:
            return m_timed_out;
        case StatusFlag::kSynchronized:
            return m_synchronized;
        }
        // Reached for a value outside the two flags, such as 7 cast to StatusFlag; it reads as not
        // set.
        return false;
    }

private:
    bool m_synchronized;
    bool m_timed_out;
    std::chrono::nanoseconds m_time;
};

class PureLocalTB_impl : public PureLocalTB {
public:
    explicit PureLocalTB_impl(Provider provider) : m_provider(std::move(provider)) {}
    TimeBaseType getType() override { return TimeBaseType::kPureLocal; }
    time_point now() override { return time_point(m_provider->get_time()); }
    std::unique_ptr<TimeBaseStatus<PureLocalTB, PureLocalTB>> getTimeBaseStatus() override;

private:
    Provider m_provider;
};

class SynchMasterTB_impl : public SynchMasterTB {
public:
    explicit SynchMasterTB_impl(Provider provider) : m_provider(std::move(provider)) {}
    TimeBaseType getType() override { return TimeBaseType::kSynchMaster; }
    time_point now() override { return time_point(m_provider->get_time()); }

private:
    Provider m_provider;
};

class OffsetSlaveTB_impl : public OffsetSlaveTB {
public:
    explicit OffsetSlaveTB_impl(Provider provider) : m_provider(std::move(provider)) {}
    TimeBaseType getType() override { return TimeBaseType::kOffsetSlave; }
    time_point now() override { return time_point(m_provider->get_time()); }

private:
    Provider m_provider;
};

// Holds both loggers by reference, so they must outlive it. now() logs to m_nots_logger, and the
// other logging methods use m_logger.
class SynchSlaveTB_impl : public SynchSlaveTB {
public:
    SynchSlaveTB_impl(Provider provider, ara::log::Logger& logger, ara::log::Logger& nots_logger)
        : m_provider(std::move(provider)), m_logger(logger), m_nots_logger(nots_logger)
    {}
    TimeBaseType getType() override { return TimeBaseType::kSynchSlave; }
    std::chrono::nanoseconds calculateTimeDiff(time_point time) override;
    std::unique_ptr<TimeBaseStatus<SynchSlaveTB, SynchSlaveTB>> getTimeBaseStatus() override;
    time_point now() override;

private:
    Provider m_provider;
    ara::log::Logger& m_logger;
    ara::log::Logger& m_nots_logger;
};

class OffsetMasterTB_impl : public OffsetMasterTB {
public:
    // An empty connection makes the time base connect to the daemon itself.
    OffsetMasterTB_impl(Provider provider, std::unique_ptr<oz::tsyn::common::Timestamp_Connection> connection);
    ~OffsetMasterTB_impl() override;
    TimeBaseType getType() override { return TimeBaseType::kOffsetMaster; }
    void setOffset(std::chrono::nanoseconds offset) override;
    std::chrono::nanoseconds getOffset() override;
    time_point now() override;
    std::unique_ptr<TimeBaseStatus<OffsetMasterTB, SynchMasterTB>> getTimeBaseStatus() override;
    void setTime(time_point time) override;
    void updateTime(time_point time) override;

private:
    Provider m_provider;
    // Written by the connection's receive thread and by setOffset.
    std::atomic<std::int64_t> m_offset{0};
    ara::log::Logger& m_logger;
    // Declared after m_offset, so it is initialised later and its callback finds an offset to
    // write to. Not null once the constructor has run, because an empty argument is replaced
    // there.
    std::unique_ptr<oz::tsyn::common::Timestamp_Connection> m_connection;
};

} // namespace ara::time::impl
