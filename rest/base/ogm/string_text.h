#pragma once

// A String node's text read in place: `read` gets the text while the node's
// lock is held, as GetValue holds it for its copy, so a writer of the text
// takes no copy of its own first (a heap block for every text too long for
// the string's inline room).

#include <mutex>
#include <string>

#include "ara/rest/ogm/scalars.h"

namespace ara::rest::ogm::impl {

struct StringText {
    // `read` must not reach back into the node.
    template <typename Reader>
    static void Read(const String& node, Reader&& read)
    {
        std::lock_guard lock(node.m_mutex);
        read(static_cast<const std::string&>(node.m_value));
    }
};

} // namespace ara::rest::ogm::impl
