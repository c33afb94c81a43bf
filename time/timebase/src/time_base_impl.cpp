/*
 * Turns provider readings into time points, status objects and, for the offset master, an
 * adjustable offset shared with a daemon. Each now() asks the provider for its time, and the
 * offset master adds m_offset to it. An offset reaches m_offset by two paths: from setTime through
 * setOffset, which also sends it out, or from the connection's callback. Status methods take a
 * reading before they ask for the flags, because a provider can update its flags while reading.
 */
#include "time_base_impl.h"

#include <stdexcept>

#include "ara/log/logging.h"

namespace ara::time::impl {

std::unique_ptr<TimeBaseStatus<PureLocalTB, PureLocalTB>> PureLocalTB_impl::getTimeBaseStatus()
{
    const auto time = now().time_since_epoch();
    return std::make_unique<TimeBaseStatus_impl<PureLocalTB, PureLocalTB>>(m_provider->is_synchronized(),
                                                                           m_provider->is_timed_out(), time);
}

SynchSlaveTB::time_point SynchSlaveTB_impl::now()
{
    if (m_nots_logger.IsLogEnabled(ara::log::LogLevel::kVerbose)) {
        m_nots_logger.LogVerbose() << "SynchSlaveTB_impl::now()";
    }
    return time_point(m_provider->get_time());
}

std::chrono::nanoseconds SynchSlaveTB_impl::calculateTimeDiff(time_point time)
{
    m_logger.LogVerbose() << "SynchSlaveTB_impl::calculateTimeDiff()";
    // Positive for a time in the past: with now() at 10 s and time at 7 s the result is 3 s. A
    // future time gives a negative value.
    return now() - time;
}

std::unique_ptr<TimeBaseStatus<SynchSlaveTB, SynchSlaveTB>> SynchSlaveTB_impl::getTimeBaseStatus()
{
    m_logger.LogVerbose() << "SynchSlaveTB_impl::getTimeBaseStatus() Entry";
    // Read first: the PTP provider reports unsynchronised and timed out until its first reading,
    // so flags fetched earlier would describe the state before this time.
    const auto time = now().time_since_epoch();
    auto status = std::make_unique<TimeBaseStatus_impl<SynchSlaveTB, SynchSlaveTB>>(m_provider->is_synchronized(),
                                                                                    m_provider->is_timed_out(), time);
    m_logger.LogVerbose() << "SynchSlaveTB_impl::getTimeBaseStatus() Exit";
    return status;
}

OffsetMasterTB_impl::OffsetMasterTB_impl(Provider provider,
                                         std::unique_ptr<oz::tsyn::common::Timestamp_Connection> connection)
    : m_provider(std::move(provider)), m_logger(ara::log::CreateLogger("TYOM", "time synchronization OffsetMasterTB")),
      m_connection(std::move(connection))
{
    m_logger.LogVerbose() << "OffsetMasterTB_impl::OffsetMasterTB_impl()";
    if (!m_connection) {
        using oz::tsyn::common::Timestamp_Connection_Impl;
        // Runs after the members are initialised, so an offset that arrives at once already finds
        // m_offset. A connection passed in by the caller gets no such callback from here.
        m_connection = std::make_unique<Timestamp_Connection_Impl>(
            Timestamp_Connection_Impl::get_uds_filelocation(),
            [this](std::chrono::nanoseconds offset) { m_offset.store(offset.count()); });
    }
}

// The connection goes first: its receive thread writes m_offset.
OffsetMasterTB_impl::~OffsetMasterTB_impl() { m_connection.reset(); }

void OffsetMasterTB_impl::setOffset(std::chrono::nanoseconds offset)
{
    m_logger.LogInfo() << "OffsetMasterTB_impl::setOffset() offset:" << static_cast<std::int64_t>(offset.count());
    (void)m_connection->send(offset);
    m_offset.store(offset.count());
}

std::chrono::nanoseconds OffsetMasterTB_impl::getOffset()
{
    m_logger.LogVerbose() << "OffsetMasterTB_impl::getOffset()";
    return std::chrono::nanoseconds(m_offset.load());
}

OffsetMasterTB::time_point OffsetMasterTB_impl::now()
{
    if (m_logger.IsLogEnabled(ara::log::LogLevel::kVerbose)) {
        m_logger.LogVerbose() << "OffsetMasterTB_impl::now()";
    }
    return time_point(m_provider->get_time() + std::chrono::nanoseconds(m_offset.load()));
}

std::unique_ptr<TimeBaseStatus<OffsetMasterTB, SynchMasterTB>> OffsetMasterTB_impl::getTimeBaseStatus()
{
    m_logger.LogVerbose() << "OffsetMasterTB_impl::getTimeBaseStatus() Entry";
    const auto time = now().time_since_epoch();
    // Either source is enough; invalid() is asked only if the provider has not timed out.
    const bool timed_out = m_provider->is_timed_out() || m_connection->invalid();
    auto status = std::make_unique<TimeBaseStatus_impl<OffsetMasterTB, SynchMasterTB>>(m_provider->is_synchronized(),
                                                                                       timed_out, time);
    m_logger.LogVerbose() << "OffsetMasterTB_impl::getTimeBaseStatus() Exit";
    return status;
}

void OffsetMasterTB_impl::setTime(time_point time)
{
    m_logger.LogInfo() << "OffsetMasterTB_impl::setTime() time:"
                       << static_cast<std::int64_t>(time.time_since_epoch().count());
    // The reading comes before the check so that the flag belongs to this reading. A failed check
    // throws before setOffset, so the old offset stays and nothing is sent.
    const auto provider_time = m_provider->get_time();
    if (!m_provider->is_synchronized()) {
        m_logger.LogWarn() << "OffsetMasterTB_impl::setTime() call setTime(..) with not synchronized TSP";
        throw std::runtime_error("underlying time base is not synchronized");
    }
    // Uses the provider's raw time and not now(), so an earlier offset does not enter the result:
    // a wanted 3700 s at provider time 100 s gives 3600 s whatever was set before.
    setOffset(time.time_since_epoch() - provider_time);
}

void OffsetMasterTB_impl::updateTime(time_point time)
{
    m_logger.LogVerbose() << "OffsetMasterTB_impl::updateTime() time:"
                          << static_cast<std::int64_t>(time.time_since_epoch().count());
    setTime(time);
}

} // namespace ara::time::impl
