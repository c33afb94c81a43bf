/*
 * Checks nx::com::optional as a value type: access when unset, copying and assignment between set
 * and unset, conversions, comparison and the lifetime of the held value. The last test also pins
 * its memory layout, with the flag ahead of the value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "nx/com/optional.h"

namespace {

using nx::com::optional;

TEST(Optional_test, DefaultIsUnsetAndThrowingAccessThrows)
{
    optional<std::uint32_t> empty;
    EXPECT_FALSE(empty.has_value());
    EXPECT_FALSE(static_cast<bool>(empty));
    EXPECT_THROW(empty.value(), nx::com::bad_optional_access);
    EXPECT_EQ(empty.value_or(7u), 7u);
    try {
        // Caught as std::exception, which shows that the error derives from it and carries a
        // message.
        empty.value();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

TEST(Optional_test, CopyAndAssignmentTakeTheSourceState)
{
    optional<std::string> set{std::string("value")};
    optional<std::string> unset;

    optional<std::string> copy = set;
    EXPECT_EQ(copy.value(), "value");
    EXPECT_EQ(set.value(), "value");

    optional<std::string> target{std::string("old")};
    target = set; // overwritten
    EXPECT_EQ(*target, "value");
    target = unset; // unset
    EXPECT_FALSE(target.has_value());
    target = set; // set from unset
    EXPECT_EQ(target.value(), "value");

    optional<std::string> moved = std::move(target);
    EXPECT_EQ(moved.value(), "value");

    // Assigns a string literal straight to the optional, without building an optional first.
    moved = "direct";
    EXPECT_EQ(moved->size(), 6u);
    moved = std::nullopt;
    EXPECT_FALSE(moved);
}

TEST(Optional_test, ConvertsFromValuesOfOtherTypes)
{
    optional<std::string> from_text = "uds://socket";
    EXPECT_EQ(from_text.value(), "uds://socket");
    optional<std::uint32_t> braced{};
    EXPECT_FALSE(braced.has_value());
    optional<std::uint32_t> from_int = 5u;
    EXPECT_EQ(*from_int, 5u);
}

TEST(Optional_test, DestroysItsValueExactlyOnce)
{
    auto token = std::make_shared<int>(1);
    {
        optional<std::shared_ptr<int>> holder{token};
        optional<std::shared_ptr<int>> other = holder;
        // One count each for token, holder and other.
        EXPECT_EQ(token.use_count(), 3);
        other.reset();
        EXPECT_EQ(token.use_count(), 2);
        // The old copy is destroyed as the new one is made, so the count stays at 2; a leaked
        // value would give 3.
        holder.emplace(token);
        EXPECT_EQ(token.use_count(), 2);
        holder = holder; // self-assignment keeps the value
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Optional_test, ComparesStateAndValue)
{
    EXPECT_EQ(optional<int>{}, optional<int>{});
    EXPECT_EQ(optional<int>{3}, optional<int>{3});
    EXPECT_NE(optional<int>{3}, optional<int>{4});
    EXPECT_NE(optional<int>{3}, optional<int>{});
}

TEST(Optional_test, FlagPrecedesTheValue)
{
    // Mirrors the expected layout, padding included, so equal sizes and a byte copy can reveal
    // where the flag and the value lie.
    struct Probe {
        bool engaged;
        std::uint32_t value;
    };
    optional<std::uint32_t> set{0xABCDu};
    static_assert(sizeof(optional<std::uint32_t>) == sizeof(Probe));
    Probe probe{};
    std::memcpy(&probe, &set, sizeof probe);
    EXPECT_TRUE(probe.engaged);
    EXPECT_EQ(probe.value, 0xABCDu);
}

} // namespace
