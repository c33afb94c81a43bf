#pragma once

// The vehicle-bus software's side of a mapping service's IPC link, for
// tests and tools/run: it answers receiver (un)registrations, notes the
// units that announced themselves, and plays a script of indications,
// events, errors, unit events and CAN frames towards the host. Messages are
// 12-byte headers (id, handle, 8 parameter bytes; little end first) with a
// payload; on the socket each is prefixed with its length (u32, little end
// first).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vbus/array_function.h"

namespace vbus {

using Bytes = std::vector<uint8_t>;

// One IPC message.
Bytes message(uint16_t id, uint16_t handle, const Bytes& param, const Bytes& payload = {});

struct Step {
  enum class Kind { WaitAlive, Sleep, Send, Array, ArrayChange, Repeat };
  Kind kind = Kind::Send;
  // The LSG id of WaitAlive, the milliseconds of Sleep, the record count
  // of Array and ArrayChange.
  uint32_t value = 0;
  Bytes message;        // Send
  uint8_t lsg = 0;      // Array, ArrayChange
  uint8_t fct = 0;      // Array, ArrayChange
  uint16_t handle = 0;  // ArrayChange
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
//   array <lsg> <fct> <count>                serve an array of <count> records
//   array-change <lsg> <fct> <count>         its records become <count>; the
//                                            changed array goes out
//   repeat                                   the script plays again from its
//                                            first step (the last step, after
//                                            a sleep)
// False with "line <n>: <what is wrong>" in `error` on the first bad line.
bool parse_script(const std::string& text, std::vector<Step>& steps, std::string& error);

// What the bus answers to one message from the host (possibly nothing),
// and what it notes of it.
class Bus {
public:
  // A get-array request (ZRB request 4 with request DataGet 2 and type
  // Array 3) to a served array function is answered with indication Data
  // (0) of type Array carrying the status array, with the request's handle;
  // bytes that are no get-array request get error 0x16 (bad data length).
  std::vector<Bytes> receive(const Bytes& message);
  // Serves (or serves afresh) the array function `fct` of unit `lsg`.
  void serve_array(uint8_t lsg, uint8_t fct, uint32_t count);
  // The changed-array indication (Changed 5, type Array) after the served
  // array's records became `count`; empty when nothing changed or the
  // function is not served.
  Bytes change_array(uint8_t lsg, uint8_t fct, uint32_t count, uint16_t handle);
  bool announced(uint8_t lsgId) const { return m_alive.count(lsgId) != 0; }
  // "register 0x9 filter 0x30" and the like, one per message received.
  const std::vector<std::string>& log() const { return m_log; }

private:
  std::set<uint8_t> m_alive;
  std::map<std::pair<uint8_t, uint8_t>, std::unique_ptr<Array_function>> m_arrays;
  std::vector<std::string> m_log;
};

// Length-prefixed framing on a stream.
Bytes frame(const Bytes& message);
// Takes whole messages off the front of `buffer`; false when a length is
// past the bound (the stream is then unusable).
bool unframe(Bytes& buffer, std::vector<Bytes>& out);
constexpr uint32_t kMaxMessage = 1u << 20;

}  // namespace vbus
