#pragma once

// The source dependency ids that triggered one mapping step, in the order
// they were added; duplicates allowed. Not locked.

#include <cstdint>
#include <vector>

namespace Wexa {
namespace Mapping {

typedef int32_t SourceDependency_t;
typedef std::vector<SourceDependency_t> SourceDependencyContainer;

class InputTriggerId {
public:
  InputTriggerId() = default;
  // `count` values of type SourceDependency_t follow, in order.
  explicit InputTriggerId(int count, ...);
  InputTriggerId(const InputTriggerId&) = default;
  InputTriggerId& operator=(const InputTriggerId&) = default;
  virtual ~InputTriggerId() = default;

  bool containsId(SourceDependency_t id) const;
  // Removes the first equal id; the last id takes its place, so the order of
  // the others may change.
  void remove(SourceDependency_t id);

  SourceDependencyContainer m_source;
};

}  // namespace Mapping
}  // namespace Wexa
