/*
 * Checks how Payload_buffer_manager gives out byte vectors and gets them back, using nothing but
 * get_payload_buffer and the lifetime of the shared pointers it returns. The tests drop references
 * and then look at a weak_ptr or at data() addresses to see what was kept. A shared_ptr has to own
 * the manager before the first request, and the last test shows the exception raised otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "oz/com/payload_buffer_manager.h"

namespace {

using oz::com::Payload_buffer_manager;

TEST(Payload_buffer_manager_test, GivesEmptyBuffersWithTheRequestedCapacity)
{
    auto manager = std::make_shared<Payload_buffer_manager>();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{65536}}) {
        auto buffer = manager->get_payload_buffer(size);
        // Size 0 must give a real vector as well; ASSERT ends the test on null, since the next
        // lines dereference the pointer.
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->empty());
        EXPECT_GE(buffer->capacity(), size);
    }
}

TEST(Payload_buffer_manager_test, BuffersKeepTheManagerAlive)
{
    auto manager = std::make_shared<Payload_buffer_manager>();
    std::weak_ptr<Payload_buffer_manager> watch = manager;
    auto buffer = manager->get_payload_buffer(16);
    buffer->push_back(0x5D);
    // From here only the buffer can hold the manager, as watch owns nothing.
    manager.reset();
    EXPECT_FALSE(watch.expired());
    // The copy shares ownership, so the manager has to last until the last copy goes, not the
    // first.
    auto second_owner = buffer;
    buffer.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(second_owner->front(), 0x5D);
    second_owner.reset();
    EXPECT_TRUE(watch.expired());
}

// A freed buffer comes back for the next request of its size, empty; one too
// large to keep does not.
TEST(Payload_buffer_manager_test, FreedBuffersAreGivenOutAgainEmpty)
{
    auto manager = std::make_shared<Payload_buffer_manager>();
    for (std::size_t size : {std::size_t{1}, std::size_t{4000}, std::size_t{65536}}) {
        auto first = manager->get_payload_buffer(size);
        // Without content the empty() check below would prove nothing about clearing.
        first->assign(size, 0x5D);
        // Taken before the reset; afterwards the address is only compared, not dereferenced.
        const auto* storage = first->data();
        first.reset();
        auto second = manager->get_payload_buffer(size);
        EXPECT_TRUE(second->empty());
        EXPECT_GE(second->capacity(), size);
        EXPECT_EQ(second->data(), storage) << size;
    }
    auto large = manager->get_payload_buffer(std::size_t{4} << 20);
    EXPECT_GE(large->capacity(), std::size_t{4} << 20);
}

// Buffers held at once and freed together all come back, from the places
// kept without the lock and from the spares behind them.
TEST(Payload_buffer_manager_test, BuffersFreedTogetherAreGivenOutAgain)
{
    for (std::size_t held :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{6}}) {
        // A new manager each round, so buffers freed in the previous round cannot stand in for
        // this one's.
        auto manager = std::make_shared<Payload_buffer_manager>();
        std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers;
        std::set<const std::uint8_t*> storage;
        for (std::size_t i = 0; i < held; ++i) {
            buffers.push_back(manager->get_payload_buffer(100));
            storage.insert(buffers.back()->data());
        }
        buffers.clear();
        std::set<const std::uint8_t*> again;
        for (std::size_t i = 0; i < held; ++i) {
            buffers.push_back(manager->get_payload_buffer(100));
            EXPECT_TRUE(buffers.back()->empty());
            again.insert(buffers.back()->data());
        }
        // Sets ignore the order of return. Buffers held together have different addresses, so
        // equality needs every one of them back.
        EXPECT_EQ(again, storage) << held << " held at once";
    }
}

TEST(Payload_buffer_manager_test, ManagerNotOwnedBySharedPointerThrows)
{
    Payload_buffer_manager unowned;
    // std::bad_weak_ptr is what the standard library throws when a shared_ptr is wanted for an
    // object that none owns.
    EXPECT_THROW(unowned.get_payload_buffer(8), std::bad_weak_ptr);
}

} // namespace
