#include "sfw/mapping/InputTriggerId.h"

#include <algorithm>
#include <cstdarg>

namespace Wexa {
namespace Mapping {

InputTriggerId::InputTriggerId(int count, ...)
{
  if (count <= 0) {
    return;
  }
  m_source.reserve(static_cast<size_t>(count));
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    // int32_t is promoted to int when passed through the ellipsis.
    m_source.push_back(static_cast<SourceDependency_t>(va_arg(args, int)));
  }
  va_end(args);
}

bool InputTriggerId::containsId(SourceDependency_t id) const
{
  return std::find(m_source.begin(), m_source.end(), id) != m_source.end();
}

void InputTriggerId::remove(SourceDependency_t id)
{
  auto it = std::find(m_source.begin(), m_source.end(), id);
  if (it == m_source.end()) {
    return;
  }
  *it = m_source.back();
  m_source.pop_back();
}

}  // namespace Mapping
}  // namespace Wexa
