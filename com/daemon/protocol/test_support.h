#pragma once

// Helpers of the SOME/IP transport tests: an incident log that keeps every
// entry, message builders, and a feeder that hands bytes to a reader the way
// the transport does (pieces of a datagram, or exact reads of a stream).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/bridge/someip/protocol/message.h"
#include "oz/com/bridge/someip/protocol/message_reader.h"
#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::protocol::test {

using Bytes = std::vector<std::uint8_t>;

class Incident_log final : public oz::com::service::logging::Logger, public std::enable_shared_from_this<Incident_log> {
public:
    struct Entry {
        std::uint16_t code;
        std::string detail;
    };

    void log(const oz::com::service::logging::Incident& incident) override { log(incident, {}); }
    void log(const oz::com::service::logging::Incident& incident, const std::string& detail) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({incident.code, detail});
    }
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return true; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context&) override { return shared_from_this(); }
    void terminate() override
    {
        std::lock_guard lock(m_mutex);
        ++m_terminations;
    }
    int terminations() const
    {
        std::lock_guard lock(m_mutex);
        return m_terminations;
    }
    std::size_t count(std::uint16_t code) const
    {
        std::size_t found = 0;
        for (const auto& entry : entries()) {
            found += entry.code == code ? 1 : 0;
        }
        return found;
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::uint16_t> codes() const
    {
        std::vector<std::uint16_t> found;
        for (const auto& entry : entries()) {
            found.push_back(entry.code);
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int m_terminations{0};
};

// One message on the wire: header fields, then `payload`; `length` 0 means
// the length that fits the payload.
Bytes message_bytes(std::uint16_t service_id, std::uint16_t method_id, const Bytes& payload,
                    std::uint8_t type = message_type::request, std::uint32_t length = 0);
Bytes join(const std::vector<Bytes>& parts);
std::string hex(const std::uint8_t* begin, const std::uint8_t* end);
std::string hex(const Bytes& bytes);
Bytes from_hex(const std::string& text);

// Hands one datagram to `reader` in pieces, as a datagram connection does,
// starting with the size the reader asked for last. Returns the next answer.
Message_reader::Control feed_datagram(Message_reader& reader, Message_reader::Control ask, const Bytes& datagram,
                                      oz::com::service::logging::Logger& logger);
// Reads `stream` through `reader` as a stream connection does: exactly the
// size asked for, each read into a fresh buffer, until an answer ends the
// connection or too few bytes are left. True when the connection ended.
bool feed_stream(Message_reader& reader, const Bytes& stream, oz::com::service::logging::Logger& logger);

} // namespace oz::com::bridge::someip::protocol::test
