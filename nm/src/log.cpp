/*
 * Sends each message to the ara::log stream, to standard output, or to both, as the settings say.
 * A Message decides its targets when constructed, collects the parts through add() and writes the
 * echo line in its destructor.
 */
#include "log.h"

#include <cstdio>
#include <mutex>
#include "ara/log/logging.h"

namespace oz::udpnm {

NmDaemonSettings& settings()
{
    static NmDaemonSettings instance;
    return instance;
}

void init_logging(std::uint8_t level)
{
    ara::log::InitLogging("NM", "UDPNM daemon application", static_cast<ara::log::LogLevel>(level),
                          static_cast<ara::log::LogMode>(0x05), "/tmp");
    // Set only after InitLogging has returned, since get_logger() takes this flag as leave to
    // create the regular logger.
    settings().logging_initialised.store(true);
}

ara::log::Logger& get_logger()
{
    // Function-local statics: created once, safely when several threads ask
    // first at the same time, and never destroyed before the process ends.
    if (settings().logging_initialised.load()) {
        static ara::log::Logger& initialised = ara::log::CreateLogger("NM1A", "UDPNM context");
        return initialised;
    }
    static ara::log::Logger& early = ara::log::CreateLogger("NMXX", "UDPNM context - uninitialized");
    return early;
}

namespace detail {

// The level filter here applies to the echo alone: at log level 4, a message of level 5 is not
// echoed but still goes to the stream.
Message::Message(std::uint8_t level, std::string_view prefix)
    : m_dlt(settings().dlt_enabled.load()),
      m_echo(settings().log_to_stdout.load() && level <= settings().log_level.load())
{
    if (m_dlt)
        m_stream.emplace(static_cast<ara::log::LogLevel>(level), get_logger());
    if (m_echo)
        m_line.assign(prefix);
}

Message::~Message()
{
    m_stream.reset();
    if (m_echo) {
        m_line.push_back('\n');
        // The whole line goes out in one call, so lines from several threads do not mix.
        std::fwrite(m_line.data(), 1, m_line.size(), stdout);
        std::fflush(stdout);
    }
}

void Message::add(std::string_view text)
{
    if (m_stream)
        *m_stream << text;
    if (m_echo)
        m_line.append(text);
}

void Message::add(std::uint64_t value)
{
    if (m_stream) {
        // Narrower unsigned types arrive here widened to 64 bits. Up to 4294967295 the value is
        // streamed as 32 bits, from 4294967296 on as 64.
        if (value <= 0xFFFFFFFFu)
            *m_stream << static_cast<std::uint32_t>(value);
        else
            *m_stream << value;
    }
    if (m_echo)
        m_line.append(std::to_string(value));
}

void Message::add(std::int64_t value)
{
    if (m_stream)
        *m_stream << value;
    if (m_echo)
        m_line.append(std::to_string(value));
}

} // namespace detail
} // namespace oz::udpnm
