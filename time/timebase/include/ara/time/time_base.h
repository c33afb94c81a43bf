#pragma once

// The ara::time time bases. Each class is also the clock of its own time
// points: a time point of OffsetMasterTB counts nanoseconds of that base.
// Time bases are made only by the resource proxies (resource_proxy.h) and
// live as long as their proxy.

#include <chrono>
#include <cstdint>
#include <memory>

namespace ara::time {

enum class TimeBaseType : std::uint8_t {
    kSynchMaster = 0,
    kSynchSlave = 1,
    kOffsetMaster = 2,
    kOffsetSlave = 3,
    kPureLocal = 4,
};

// Any other value reads as false.
enum class StatusFlag : std::uint8_t {
    kTimeOut = 0,
    kSynchronized = 1,
};

class GeneralTimeBase {
public:
    virtual ~GeneralTimeBase() = default;
    virtual TimeBaseType getType() = 0;
};

template <typename Base>
struct Time_base_clock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Base, duration>;
    static constexpr bool is_steady = false;
};

// A snapshot: both time getters return the base's now() when it was made.
template <typename T1, typename T2>
class TimeBaseStatus {
public:
    virtual ~TimeBaseStatus() = default;
    virtual typename T1::time_point getTime() = 0;
    virtual typename T2::time_point getUnderlyingTime() = 0;
    virtual bool getStatusFlag(StatusFlag flag) = 0;
};

class PureLocalTB : public GeneralTimeBase, public Time_base_clock<PureLocalTB> {
public:
    virtual time_point now() = 0;
    virtual std::unique_ptr<TimeBaseStatus<PureLocalTB, PureLocalTB>> getTimeBaseStatus() = 0;
};

class SynchMasterTB : public GeneralTimeBase, public Time_base_clock<SynchMasterTB> {
public:
    virtual time_point now() = 0;
};

class OffsetMasterTB : public GeneralTimeBase, public Time_base_clock<OffsetMasterTB> {
public:
    virtual void setOffset(std::chrono::nanoseconds offset) = 0;
    virtual std::chrono::nanoseconds getOffset() = 0;
    virtual time_point now() = 0;
    virtual std::unique_ptr<TimeBaseStatus<OffsetMasterTB, SynchMasterTB>> getTimeBaseStatus() = 0;
    virtual void setTime(time_point time) = 0;
    virtual void updateTime(time_point time) = 0;
};

class OffsetSlaveTB : public GeneralTimeBase, public Time_base_clock<OffsetSlaveTB> {
public:
    virtual time_point now() = 0;
};

class SynchSlaveTB : public GeneralTimeBase, public Time_base_clock<SynchSlaveTB> {
public:
    virtual std::chrono::nanoseconds calculateTimeDiff(time_point time) = 0;
    virtual std::unique_ptr<TimeBaseStatus<SynchSlaveTB, SynchSlaveTB>> getTimeBaseStatus() = 0;
    virtual time_point now() = 0;
};

} // namespace ara::time
