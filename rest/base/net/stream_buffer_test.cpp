// The connections' stream buffer: an emptied buffer starts at its storage's
// beginning again, and nothing unread is lost or moved out of order by it.

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <stdexcept>
#include <string>

#include "ara/rest/net/buffered_connection.h"

namespace ara::rest::net {
namespace {

void put(StreamBuffer& buffer, const std::string& text)
{
    const auto room = buffer.prepare(text.size());
    ASSERT_EQ(room.size(), text.size());
    std::memcpy(room.data(), text.data(), text.size());
    buffer.commit(text.size());
}

std::string unread(const StreamBuffer& buffer)
{
    const auto data = buffer.data();
    return std::string(static_cast<const char*>(data.data()), data.size());
}

// What a connection does: bytes in, some or all of them taken, bytes in.
TEST(StreamBuffer, bytes_left_unread_stay_and_new_ones_follow_them)
{
    const struct {
        std::size_t taken;
        const char* left;
    } cases[] = {{0, "abcdef"}, {2, "cdef"}, {5, "f"}, {6, ""}};
    for (const auto& c : cases) {
        StreamBuffer buffer(64, StdAllocator<char>(GetDefaultAllocator()));
        put(buffer, "abcdef");
        buffer.consume(c.taken);
        put(buffer, "gh");
        EXPECT_EQ(unread(buffer), std::string(c.left) + "gh") << c.taken;
    }
}

// Emptied, the buffer's whole limit is room again; with a byte left, the
// limit less that byte, and a prepare for more is refused as before.
TEST(StreamBuffer, an_emptied_buffer_offers_its_whole_limit)
{
    const std::size_t limit = 32;
    StreamBuffer buffer(limit, StdAllocator<char>(GetDefaultAllocator()));
    const std::string full(limit, 'x');
    for (int round = 0; round < 3; ++round) {
        put(buffer, full);
        buffer.consume(limit);
        EXPECT_EQ(buffer.size(), 0u);
    }
    put(buffer, full);
    buffer.consume(limit - 1);
    EXPECT_THROW(buffer.prepare(limit), std::length_error);
    put(buffer, std::string(limit - 1, 'y'));
    EXPECT_EQ(unread(buffer), "x" + std::string(limit - 1, 'y'));
}

// A stream that read the buffer to its end reads the bytes put after it
// was emptied, from the start of the storage.
TEST(StreamBuffer, a_stream_at_the_end_reads_what_follows_the_emptying)
{
    StreamBuffer buffer(64, StdAllocator<char>(GetDefaultAllocator()));
    std::istream stream(&buffer);
    for (const std::string text : {"first", "second", "3"}) {
        put(buffer, text);
        stream.clear();
        std::string read;
        char c;
        while (stream.get(c)) {
            read.push_back(c);
        }
        EXPECT_EQ(read, text);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

} // namespace
} // namespace ara::rest::net
