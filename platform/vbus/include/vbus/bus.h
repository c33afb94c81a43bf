#pragma once

// The vehicle-bus software's side of a mapping service's IPC link, for
// tests and tools/run: it answers receiver (un)registrations, notes the
// units that announced themselves, and plays a script of indications,
// events, errors, unit events and CAN frames towards the host. Messages are
// 12-byte headers (id, handle, 8 parameter bytes; little end first) with a
// payload; on the socket each is prefixed with its length (u32, little end
// first).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vbus {

using Bytes = std::vector<uint8_t>;

// One IPC message.
Bytes message(uint16_t id, uint16_t handle, const Bytes& param, const Bytes& payload = {});

struct Step {
  enum class Kind { WaitAlive, Sleep, Send };
  Kind kind = Kind::Send;
  uint32_t value = 0;  // the LSG id of WaitAlive, the milliseconds of Sleep
  Bytes message;       // Send
};

// Script lines ('#' starts a comment), numbers decimal or 0x-hexadecimal,
// payloads as hex digits or "-" for none:
//   wait-alive <lsg>                         until that unit announced itself
//   sleep <ms>
//   indication <lsg> <fct> <kind> <type> <payload>
//   error <lsg> <fct> <code>
//   event <code>
//   lsgevent <lsg> <code> <state>
//   can <id> <channel> <invalid> <payload>
// False with "line <n>: <what is wrong>" in `error` on the first bad line.
bool parse_script(const std::string& text, std::vector<Step>& steps, std::string& error);

// What the bus answers to one message from the host (possibly nothing),
// and what it notes of it.
class Bus {
public:
  std::vector<Bytes> receive(const Bytes& message);
  bool announced(uint8_t lsgId) const { return m_alive.count(lsgId) != 0; }
  // "register 0x9 filter 0x30" and the like, one per message received.
  const std::vector<std::string>& log() const { return m_log; }

private:
  std::set<uint8_t> m_alive;
  std::vector<std::string> m_log;
};

// Length-prefixed framing on a stream.
Bytes frame(const Bytes& message);
// Takes whole messages off the front of `buffer`; false when a length is
// past the bound (the stream is then unusable).
bool unframe(Bytes& buffer, std::vector<Bytes>& out);
constexpr uint32_t kMaxMessage = 1u << 20;

}  // namespace vbus
