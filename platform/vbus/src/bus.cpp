/*
 * Builds and takes apart the messages of the bus link and answers those the host sends.
 * parse_script turns text into steps: messages to send are already complete, while array steps
 * keep only their numbers for serve_array and change_array to carry out later. Bus::receive maps
 * one unframed message to its replies and updates the noted units and the log. frame and unframe
 * convert between messages and the byte stream. Bus takes no lock, so threads sharing one must
 * serialise their calls.
 */
#include "vbus/bus.h"

#include <cstdio>
#include <sstream>

namespace vbus {

namespace {

// ZRB codes the function unit uses.
constexpr uint8_t kDataGet = 2;
constexpr uint8_t kTypeArray = 3;
constexpr uint8_t kTypeError = 4;
constexpr uint8_t kIndicationData = 0;
constexpr uint8_t kIndicationChanged = 5;
constexpr uint8_t kBadDataLength = 0x16;

// Reads low byte first, so 01 E0 gives 0xE001. Neither reader checks bounds; the caller makes sure
// the bytes are there.
uint16_t u16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t u32At(const Bytes& b, size_t at)
{
  // Each byte is widened before the shift, since a plain byte promotes to int and a shift by 24
  // could reach the sign bit.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string hex(uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

bool number(const std::string& word, uint32_t limit, uint32_t& out)
{
  try {
    size_t used = 0;
    const unsigned long value = std::stoul(word, &used, 0);
    // stoul stops quietly at the first character it cannot use, so "12ab" is caught by comparing
    // the used length. Words without digits, or too large for unsigned long, throw and end in the
    // catch below.
    if (used != word.size() || value > limit) {
      return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
  } catch (...) {
    return false;
  }
}

// Converts two digits at a time: "0aFF" becomes 0A FF. On failure `out` may hold the bytes
// converted so far.
bool hexBytes(const std::string& word, Bytes& out)
{
  out.clear();
  if (word == "-") {
    return true;
  }
  if (word.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < word.size(); i += 2) {
    uint32_t value = 0;
    if (!number("0x" + word.substr(i, 2), 0xFF, value)) {
      return false;
    }
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace

// Multi-byte fields go low byte first: id 1, handle 5 and param {8, 2} give 01 00 05 00 08 02 and
// six zero bytes.
Bytes message(uint16_t id, uint16_t handle, const Bytes& param, const Bytes& payload)
{
  Bytes bytes{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(handle),
              static_cast<uint8_t>(handle >> 8)};
  Bytes record = param;
  // Keeps the header at 12 bytes whatever the caller passes: short parameters are padded with
  // zeros, longer ones are cut.
  record.resize(8, 0);
  bytes.insert(bytes.end(), record.begin(), record.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Stops at the first bad line, leaving the steps before it in `steps`; callers should use them
// only on true.
bool parse_script(const std::string& text, std::vector<Step>& steps, std::string& error)
{
  steps.clear();
  std::istringstream lines(text);
  std::string line;
  // Counts up before each use, so the first message carries handle 1. Steps that send nothing take
  // no number.
  uint16_t handle = 0;
  // Functions declared by "array" so far, which lets an "array-change" without one be refused here
  // rather than do nothing at run time.
  std::set<std::pair<uint8_t, uint8_t>> arrays;
  for (int number_of_line = 1; std::getline(lines, line); ++number_of_line) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) {
      line.erase(hash);
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) {
      w.push_back(word);
    }
    if (w.empty()) {
      continue;
    }
    const std::string where = "line " + std::to_string(number_of_line) + ": ";
    // The count includes the verb, so a step with one argument needs 2. It has to run before num,
    // which indexes w unchecked; the || chains below ensure that order.
    auto need = [&](size_t count, const char* usage) {
      if (w.size() != count) {
        error = where + "\"" + w[0] + "\" takes " + usage;
        return false;
      }
      return true;
    };
    // Runs parallel to w: n[i] is the value of w[i] once num(i, ...) has succeeded.
    std::vector<uint32_t> n(w.size(), 0);
    auto num = [&](size_t i, uint32_t limit) {
      if (!number(w[i], limit, n[i])) {
        error = where + "\"" + w[i] + "\" is no number up to " + std::to_string(limit);
        return false;
      }
      return true;
    };
    Step step;
    const std::string& verb = w[0];
    // Tested only when another step turns up, so blank lines and comments may still follow
    // "repeat".
    if (!steps.empty() && steps.back().kind == Step::Kind::Repeat) {
      error = where + "nothing may follow \"repeat\"";
      return false;
    }
    if (verb == "repeat") {
      // Without a pause the host would be flooded with the same messages.
      if (!need(1, "nothing")) return false;
      bool paused = false;
      // One positive sleep anywhere earlier is enough, because each round passes through it;
      // "sleep 0" does not count.
      for (const Step& before : steps) {
        paused = paused || (before.kind == Step::Kind::Sleep && before.value > 0);
      }
      if (!paused) {
        error = where + "\"repeat\" needs a sleep of at least 1 ms before it";
        return false;
      }
      step.kind = Step::Kind::Repeat;
    } else if (verb == "wait-alive") {
      if (!need(2, "<lsg>") || !num(1, 0xFF)) return false;
      step.kind = Step::Kind::WaitAlive;
      step.value = n[1];
    } else if (verb == "sleep") {
      if (!need(2, "<ms>") || !num(1, 600000)) return false;
      step.kind = Step::Kind::Sleep;
      step.value = n[1];
    } else if (verb == "indication") {
      Bytes payload;
      if (!need(6, "<lsg> <fct> <kind> <type> <payload>") || !num(1, 0xFF) || !num(2, 0xFF) || !num(3, 0xFF) ||
          !num(4, 0xFF)) {
        return false;
      }
      if (!hexBytes(w[5], payload)) {
        error = where + "\"" + w[5] + "\" is no payload (hex digits or -)";
        return false;
      }
      step.message = message(1, ++handle, {static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]),
                                           static_cast<uint8_t>(n[3]), static_cast<uint8_t>(n[4])},
                             payload);
    } else if (verb == "error") {
      if (!need(4, "<lsg> <fct> <code>") || !num(1, 0xFF) || !num(2, 0xFF) || !num(3, 0xFF)) return false;
      // The closing 4 is the same type code as kTypeError, which receive puts in this place when
      // it refuses a request.
      step.message = message(2, ++handle, {static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]),
                                           static_cast<uint8_t>(n[3]), 4});
    } else if (verb == "event") {
      if (!need(2, "<code>") || !num(1, 0xFFFF)) return false;
      step.message = message(6, ++handle, {static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[1] >> 8)});
    } else if (verb == "lsgevent") {
      if (!need(4, "<lsg> <code> <state>") || !num(1, 0xFF) || !num(2, 0xFF) || !num(3, 0xFF)) return false;
      step.message = message(9, ++handle, {static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]),
                                           static_cast<uint8_t>(n[3])});
    } else if (verb == "can") {
      Bytes payload;
      if (!need(5, "<id> <channel> <invalid> <payload>") || !num(1, 0x1FFFFFFF) || !num(2, 0xFF) || !num(3, 0xFF)) {
        return false;
      }
      if (!hexBytes(w[4], payload)) {
        error = where + "\"" + w[4] + "\" is no payload (hex digits or -)";
        return false;
      }
      // The id fills four parameter bytes, low byte first: 0x123 is sent as 23 01 00 00, followed
      // by channel and invalid.
      step.message = message(5, ++handle,
                             {static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[1] >> 8),
                              static_cast<uint8_t>(n[1] >> 16), static_cast<uint8_t>(n[1] >> 24),
                              static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[3])},
                             payload);
    } else if (verb == "array" || verb == "array-change") {
      if (!need(4, "<lsg> <fct> <count>") || !num(1, 0xFF) || !num(2, 0xFF) || !num(3, 0xFFFF)) return false;
      const auto function = std::make_pair(static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]));
      if (verb == "array") {
        step.kind = Step::Kind::Array;
        arrays.insert(function);
      } else if (arrays.count(function) == 0) {
        error = where + "no \"array " + w[1] + " " + w[2] + "\" before";
        return false;
      } else {
        step.kind = Step::Kind::ArrayChange;
        // Only a change sends a message, so plain "array" steps leave the handle count alone.
        step.handle = ++handle;
      }
      step.lsg = function.first;
      step.fct = function.second;
      step.value = n[3];
    } else {
      error = where + "unknown step \"" + verb + "\"";
      return false;
    }
    steps.push_back(std::move(step));
  }
  return true;
}

// Every path adds exactly one log entry, and the request case extends that same entry with its
// outcome. The main program relies on this when it prints log().back() after each call.
std::vector<Bytes> Bus::receive(const Bytes& m)
{
  // The fixed offsets used below reach up to byte 11 and depend on this check.
  if (m.size() < 12) {
    m_log.push_back("short message of " + std::to_string(m.size()) + " bytes");
    return {};
  }
  const uint16_t id = u16At(m, 0);
  const uint16_t handle = u16At(m, 2);
  const Bytes param(m.begin() + 4, m.begin() + 12);
  switch (id) {
    case 0xE001:
    case 0xE003:
      m_log.push_back(std::string(id == 0xE001 ? "register " : "unregister ") + hex(u16At(m, 4)) + " filter " +
                      hex(u32At(m, 8)));
      // The confirmation has the next id, 0xE001 being answered with 0xE002, and returns the
      // handle and parameters unchanged.
      return {message(static_cast<uint16_t>(id + 1), handle, param)};
    case 7:
      m_alive.insert(m[4]);
      m_log.push_back("alive " + hex(m[4]));
      return {};
    case 4: {
      m_log.push_back("request lsg " + hex(m[4]) + " fct " + hex(m[5]) + " request " + hex(m[6]) + " type " +
                      hex(m[7]) + " handle " + hex(handle) + " length " + std::to_string(m.size() - 12));
      const auto served = m_arrays.find({m[4], m[5]});
      // Such a request is logged but gets no reply, not even an error; a host asking before
      // serve_array has run hears nothing.
      if (served == m_arrays.end() || m[6] != kDataGet || m[7] != kTypeArray) {
        return {};
      }
      const Bytes status = served->second->answer(Bytes(m.begin() + 12, m.end()));
      if (status.empty()) {
        m_log.back() += ": refused";
        return {message(2, handle, {m[4], m[5], kBadDataLength, kTypeError})};
      }
      m_log.back() += ": answered";
      return {message(1, handle, {m[4], m[5], kIndicationData, kTypeArray}, status)};
    }
    default:
      m_log.push_back("message " + hex(id));
      return {};
  }
}

void Bus::serve_array(uint8_t lsg, uint8_t fct, uint32_t count)
{
  // Serving a function again destroys its old unit and starts over with fresh content, without a
  // changed array going out.
  m_arrays[{lsg, fct}] = std::make_unique<Array_function>(count);
}

Bytes Bus::change_array(uint8_t lsg, uint8_t fct, uint32_t count, uint16_t handle)
{
  // Uses find because operator[] would insert a null entry for an unknown function, which receive
  // would later dereference.
  const auto served = m_arrays.find({lsg, fct});
  if (served == m_arrays.end()) {
    return {};
  }
  const Bytes changed = served->second->resize(count);
  if (changed.empty()) {
    return {};
  }
  return message(1, handle, {lsg, fct, kIndicationChanged, kTypeArray}, changed);
}

// The length leaves out its own four bytes: a 12-byte message is preceded by 0C 00 00 00.
Bytes frame(const Bytes& m)
{
  const uint32_t length = static_cast<uint32_t>(m.size());
  Bytes bytes{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
              static_cast<uint8_t>(length >> 24)};
  bytes.insert(bytes.end(), m.begin(), m.end());
  return bytes;
}

// An incomplete message stays in `buffer` for the next call, so the caller appends new bytes to
// the same buffer. With 18 bytes whose first length is 12, one message comes out and 2 bytes
// remain. On false nothing is erased, though `out` may already hold earlier messages.
bool unframe(Bytes& buffer, std::vector<Bytes>& out)
{
  size_t at = 0;
  while (buffer.size() - at >= 4) {
    const uint32_t length = u32At(buffer, at);
    if (length > kMaxMessage) {
      return false;
    }
    // The loop condition guarantees the four prefix bytes, so this subtraction cannot wrap below
    // zero.
    if (buffer.size() - at - 4 < length) {
      break;
    }
    out.emplace_back(buffer.begin() + static_cast<long>(at + 4), buffer.begin() + static_cast<long>(at + 4 + length));
    at += 4 + length;
  }
  // Erasing once after the loop avoids shifting the remaining bytes for every message.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(at));
  return true;
}

}  // namespace vbus
