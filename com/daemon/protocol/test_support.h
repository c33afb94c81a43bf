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
#include "oz/com/service/testing/incident_log.h"

namespace oz::com::bridge::someip::protocol::test {

using Bytes = std::vector<std::uint8_t>;

using Incident_log = oz::com::service::testing::Incident_log;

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
