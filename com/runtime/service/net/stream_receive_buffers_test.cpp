#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "stream_receive_buffers.h"

namespace oz::com::service::net::stream {
namespace {

// A buffer comes back as it was left, its bytes and size kept: the next
// reads overwrite them, so nothing is zero-filled or allocated again.
TEST(Receive_buffers, a_returned_buffer_is_given_out_again_as_it_was)
{
    const auto buffers = std::make_shared<Receive_buffers>();
    auto first = buffers->take(5000);
    ASSERT_GE(first->size(), 5000u);
    (*first)[4999] = 0x5A;
    const auto* data = first->data();
    first.reset();
    EXPECT_EQ(buffers->kept(), 1u);

    // Smaller or larger asks both take it; a larger one grows it.
    auto again = buffers->take(100);
    EXPECT_EQ(again->data(), data);
    EXPECT_EQ(again->size(), 5000u);
    EXPECT_EQ((*again)[4999], 0x5A);
    again.reset();
    auto grown = buffers->take(9000);
    EXPECT_GE(grown->size(), 9000u);
    EXPECT_EQ((*grown)[4999], 0x5A);
}

// A read takes the smallest kept buffer that holds it, so a small block an
// owner keeps for long holds no large buffer; with none large enough, the
// largest one grows.
TEST(Receive_buffers, the_smallest_buffer_that_fits_is_taken)
{
    const auto buffers = std::make_shared<Receive_buffers>();
    auto small = buffers->take(4096);
    auto large = buffers->take(70000);
    const auto* small_data = small->data();
    const auto* large_data = large->data();
    small.reset();
    large.reset();

    auto taken = buffers->take(100);
    EXPECT_EQ(taken->data(), small_data);
    taken.reset();
    taken = buffers->take(5000);
    EXPECT_EQ(taken->data(), large_data);
    taken.reset();
    taken = buffers->take(100000);
    EXPECT_EQ(taken->size(), 100000u);
    EXPECT_EQ(buffers->kept(), 1u);
    auto other = buffers->take(1);
    EXPECT_EQ(other->data(), small_data);
}

// A buffer's shared count is made in room kept with the buffer, so it
// comes back only once that count is gone, a weak reference's included:
// no later owner's count is made where an earlier one still lives.
TEST(Receive_buffers, a_buffer_comes_back_only_once_its_count_is_gone)
{
    const auto buffers = std::make_shared<Receive_buffers>();
    auto first = buffers->take(100);
    const auto* first_data = first->data();
    std::weak_ptr<std::vector<std::uint8_t>> watcher = first;
    first.reset();
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(buffers->kept(), 0u);

    auto other = buffers->take(100);
    EXPECT_NE(other->data(), first_data);
    watcher.reset();
    EXPECT_EQ(buffers->kept(), 1u);
    auto again = buffers->take(100);
    EXPECT_EQ(again->data(), first_data);
    std::weak_ptr<std::vector<std::uint8_t>> live = again;
    EXPECT_EQ(live.lock(), again);
}

// However many buffers were out at once, only a few stay, none of them
// larger than the limit; buffers may outlive their source.
TEST(Receive_buffers, what_is_kept_stays_bounded)
{
    auto buffers = std::make_shared<Receive_buffers>();
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(buffers->take(4096));
    }
    out.clear();
    EXPECT_EQ(buffers->kept(), Receive_buffers::kept_count);

    // The kept ones grow past the limit when asked for huge blocks, and are
    // then freed instead of kept.
    for (std::size_t i = 0; i < Receive_buffers::kept_count + 1; ++i) {
        out.push_back(buffers->take(Receive_buffers::kept_size_limit + 1));
    }
    out.clear();
    EXPECT_EQ(buffers->kept(), 0u);

    auto outliving = buffers->take(64);
    buffers.reset();
    (*outliving)[0] = 1;
    outliving.reset();
}

} // namespace
} // namespace oz::com::service::net::stream
