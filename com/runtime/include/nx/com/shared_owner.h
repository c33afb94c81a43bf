#pragma once

#include <memory>

namespace nx::com {

// Owning shared reference; exactly std::shared_ptr so that owners made with
// std::make_shared can be handed around without conversion.
template <typename T>
using Shared_owner = std::shared_ptr<T>;

} // namespace nx::com
