/*
 * Adds up the sizes first so that one reservation covers the appends, then copies the pieces in
 * order.
 */
#include "joined_pieces.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace oz::com::service::net {

nx::com::runtime::Payload_view joined_pieces(std::span<const nx::com::runtime::Payload_view> pieces)
{
    std::size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
    }
    auto joined = std::make_shared<nx::com::runtime::Payload_buffer>();
    joined->reserve(total);
    for (const auto& piece : pieces) {
        joined->insert(joined->end(), piece.begin, piece.end);
    }
    // No pieces, or only empty ones, give a view of an empty buffer.
    return nx::com::runtime::Payload_view(std::move(joined));
}

} // namespace oz::com::service::net
