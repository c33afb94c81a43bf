/*
 * Turns record counts into numbered content for a function unit of the array test bus, which does
 * the protocol work.
 */
#include "vbus/array_function.h"

#include "nx/testing/array_bus/asg_bus.h"

namespace vbus {

Array_function::Array_function(uint32_t count) : m_unit(std::make_unique<zrb_test::FunctionUnit>(max_transfer))
{
  m_unit->fill(zrb_test::numberedContent(static_cast<int>(count)));
}

// Defined here because unique_ptr needs the complete FunctionUnit to delete it, and the header
// only declares it.
Array_function::~Array_function() = default;

std::vector<uint8_t> Array_function::answer(const std::vector<uint8_t>& request) { return m_unit->answer(request); }

std::vector<uint8_t> Array_function::resize(uint32_t count)
{
  return m_unit->rebuild(zrb_test::numberedContent(static_cast<int>(count)));
}

}  // namespace vbus
