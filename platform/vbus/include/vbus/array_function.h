#pragma once

// One array function of the stand-in's function unit: a list of text
// records ("text 0", "text 1", ...) held on the array protocol's function
// side (FsgArrayListComplete with FsgArrayRequestData), in the wire format
// of testing/array_bus: it answers get-array requests with status arrays
// and reports a change of its content as a changed array.

#include <cstdint>
#include <memory>
#include <vector>

namespace zrb_test {
class FunctionUnit;
}

namespace vbus {

class Array_function {
public:
  // Elements per answer at most.
  static constexpr int max_transfer = 16;

  explicit Array_function(uint32_t count);
  ~Array_function();
  Array_function(const Array_function&) = delete;
  Array_function& operator=(const Array_function&) = delete;

  // The status array answering a get-array request; empty for bytes that
  // are no such request.
  std::vector<uint8_t> answer(const std::vector<uint8_t>& request);
  // The changed array after the list became `count` records; empty when
  // nothing changed.
  std::vector<uint8_t> resize(uint32_t count);

private:
  std::unique_ptr<zrb_test::FunctionUnit> m_unit;
};

}  // namespace vbus
