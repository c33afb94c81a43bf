/*
 * Checks UUIDs from the outside: their text form and parsing, their ordering, and the name-based,
 * random and time-based ways of making them. Name-based results are compared with those of a
 * Python child process, while random and time-based ones are checked for version, variant and
 * repeats. The time-based tests rebuild the stamp from the fields with a helper, and the last test
 * runs threads inside a network namespace to control which hardware address is found. Tests that
 * need Python or a namespace skip themselves where it is not to be had.
 */
#include "ara/rest/uuid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ara/rest/exception.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"

namespace ara::rest {
namespace {

const std::string kUrlText = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// Gives the message of the exception the constructor throws, or "accepted" when it throws none, so
// that a wrongly accepted text shows up as a plain string mismatch. Exceptions of other types pass
// through and fail the test.
std::string invalid_message(const std::string& text)
{
    try {
        Uuid uuid(text);
    } catch (const InvalidArgumentException& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Rest_uuid, text_form_round_trips)
{
    const Uuid url(0x6ba7b811, 0x9dad, 0x11d1, 0x80b4, 0x00c04fd430c8);
    EXPECT_EQ(url.ToString(), kUrlText);
    // Upper-case digits are accepted on input, while the text written is in lower case.
    EXPECT_EQ(Uuid("6BA7B811-9DAD-11D1-80B4-00C04FD430C8"), url);
    EXPECT_EQ(Uuid(kUrlText).ToString(), kUrlText);
    EXPECT_EQ(ToString(url), kUrlText);
    EXPECT_TRUE(Uuid().IsNull());
    EXPECT_EQ(Uuid().ToString(), "00000000-0000-0000-0000-000000000000");
}

TEST(Rest_uuid, refuses_malformed_texts)
{
    // One digit short of the full 36 characters; the next text has its first hyphen, at index 8,
    // replaced.
    const std::string short_text = kUrlText.substr(0, 35);
    std::string underscore = kUrlText;
    underscore[8] = '_';
    for (const std::string& bad : {short_text, underscore, std::string("zzzzzzzz-9dad-11d1-80b4-00c04fd430c8"),
                                   std::string("6ba7b811-9dad-11d1-80b4-00c04fd430c8-1"), std::string()}) {
        EXPECT_EQ(invalid_message(bad), "Invalid UUID given: " + bad);
        // Starts from a UUID that is not null, so the IsNull check shows that a failed Parse
        // clears the old fields. Unlike the constructor, Parse reports a bad text by its result.
        Uuid uuid(0x1, 0x2, 0x3, 0x4, 0x5);
        EXPECT_FALSE(uuid.Parse(bad)) << bad;
        EXPECT_TRUE(uuid.IsNull()) << bad;
    }
    EXPECT_THROW(Uuid().UpdateTimeMid("xyz"), InvalidArgumentException);
}

TEST(Rest_uuid, a_longer_last_group_is_read_as_far_as_it_is_hexadecimal)
{
    // The thirteenth digit is taken into the node, which then exceeds 48 bits. In the second text
    // reading stops at the z, so the 9 after it does not count.
    EXPECT_EQ(Uuid(kUrlText + "1").GetNode(), 0x00c04fd430c81ULL);
    EXPECT_EQ(Uuid(kUrlText + "z9").GetNode(), 0x00c04fd430c8ULL);
}

TEST(Rest_uuid, compares_field_by_field_in_order)
{
    // The later fields of the smaller one are all at their largest and those of the larger one all
    // zero, so only a comparison that lets the first field decide passes.
    const Uuid small(1, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFFFFFF);
    const Uuid large(2, 0, 0, 0, 0);
    EXPECT_EQ(small.Compare(large), -1);
    EXPECT_EQ(large.Compare(small), 1);
    EXPECT_TRUE(small < large);
    EXPECT_EQ(Uuid(1, 2, 3, 4, 5).Compare(Uuid(1, 2, 3, 4, 6)), -1);
    EXPECT_EQ(Uuid(1, 2, 3, 4, 5).Compare(Uuid(1, 2, 3, 4, 5)), 0);
    EXPECT_NE(Uuid(1, 2, 3, 4, 5), Uuid(1, 2, 3, 5, 5));
}

// Name-based UUIDs in the URL name space, as Python's uuid module makes them.
TEST(Rest_uuid, name_based_uuids_equal_python)
{
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0) {
        NX_SKIP_MISSING("python3 is not installed");
    }
    // Covers an empty name, text beyond ASCII and a name longer than the 64-byte block of both
    // hashes.
    const std::vector<std::string> names = {"", "http://www.example.com/", "a", "ünïcödé ☃", std::string(300, 'x'),
                                            "urn:vehicle:42"};
    // With -c, sys.argv[0] is "-c" itself, so the names start at index 1. The script prints one
    // line per name, version 3 before version 5, in the order the loop below reads them.
    std::string script = "import sys, uuid\nfor n in sys.argv[1:]:\n"
                         "    print(uuid.uuid3(uuid.NAMESPACE_URL, n), uuid.uuid5(uuid.NAMESPACE_URL, n))\n";
    std::vector<std::string> command{python, "-c", script};
    command.insert(command.end(), names.begin(), names.end());
    nx::testing::Child_process child(command);
    ASSERT_TRUE(child.wait_for_exit());
    ASSERT_TRUE(child.exited_with(0)) << child.errors();
    std::istringstream lines(child.output());
    for (const std::string& name : names) {
        std::string v3;
        std::string v5;
        ASSERT_TRUE(lines >> v3 >> v5) << name;
        EXPECT_EQ(Uuid::MakeV3(name).ToString(), v3) << name;
        EXPECT_EQ(Uuid::MakeV5(name).ToString(), v5) << name;
    }
}

TEST(Rest_uuid, random_uuids_carry_version_and_variant)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid uuid = Uuid::MakeV4();
        const std::string text = uuid.ToString();
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
        // Index 19 starts the fourth group, where variant bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_FALSE(uuid.IsNull());
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 200u);
    const std::string v3 = Uuid::MakeV3("x").ToString();
    EXPECT_EQ(v3[14], '3');
    EXPECT_EQ(Uuid::MakeV5("x").ToString()[14], '5');
}

// Puts the 60-bit stamp together again, leaving out the version digit: the fields 0x11B2, 0x1DD2
// and 0x13814000 give 0x01B21DD213814000.
std::uint64_t time_stamp(const Uuid& uuid)
{
    return (std::uint64_t{uuid.GetTimeHighAndVersion() & 0x0FFFu} << 48) | (std::uint64_t{uuid.GetTimeMid()} << 32) |
           uuid.GetTimeLow();
}

TEST(Rest_uuid, time_based_uuids_take_ever_later_time_stamps)
{
    const auto before = std::chrono::system_clock::now();
    const Uuid first = Uuid::MakeV1();
    const Uuid second = Uuid::MakeV1();
    EXPECT_EQ(first.ToString()[14], '1');
    EXPECT_NE(std::string("89ab").find(first.ToString()[19]), std::string::npos);
    EXPECT_GT(time_stamp(second), time_stamp(first));
    // The stamp counts 100 ns from 15 October 1582.
    const std::uint64_t unix_100ns = time_stamp(first) - 0x01B21DD213814000ULL;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch());
    // Both sides are in microseconds, so the tolerance of 5e6 is five seconds.
    EXPECT_NEAR(static_cast<double>(unix_100ns / 10), static_cast<double>(since_epoch.count()), 5e6);
}

TEST(Rest_uuid, milliseconds_since_the_epoch_count_whole_seconds)
{
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // The clock is read on both sides of the call because a second may end in between: with 99
    // before and 100 after, both 99000 and 100000 are right.
    const auto before = duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::uint64_t ms = UuidGenerator::GetMilliSecondsSinceEpoch();
    const auto after = duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(ms % 1000, 0u);
    EXPECT_GE(ms, static_cast<std::uint64_t>(before) * 1000);
    EXPECT_LE(ms, static_cast<std::uint64_t>(after) * 1000);
}

TEST(Rest_uuid, concurrent_time_based_uuids_never_repeat)
{
    // One vector for each thread, so the threads need no lock of their own. The outer vector must
    // not change size while they run, as each holds a reference into it.
    std::vector<std::vector<std::uint64_t>> stamps(4);
    std::vector<std::thread> threads;
    for (auto& mine : stamps) {
        threads.emplace_back([&mine] {
            for (int i = 0; i < 500; ++i) {
                mine.push_back(time_stamp(Uuid::MakeV1()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Compares the stamps rather than whole UUIDs, whose random clock sequence could hide a
    // repeated stamp. Four threads with 500 each must leave 2000 distinct values.
    std::unordered_set<std::uint64_t> all;
    for (const auto& mine : stamps) {
        all.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(all.size(), 2000u);
}

TEST(Rest_uuid, node_bytes_and_fields_from_bytes)
{
    // The upper two bytes, 0xFFFF, are ignored and the lower six come out in reverse order.
    EXPECT_EQ(UuidGenerator::HostToNetworkNode(0xFFFF554433221100ULL), 0x001122334455ULL);
    std::array<std::uint8_t, 16> bytes{};
    bytes.fill(0xFF);
    std::uint32_t low;
    std::uint16_t mid;
    std::uint16_t high;
    std::uint16_t seq;
    std::uint64_t node;
    UuidGenerator::Parse(bytes, 5, low, mid, high, seq, node);
    EXPECT_EQ(Uuid(low, mid, high, seq, node).ToString(), "ffffffff-ffff-5fff-bfff-ffffffffffff");
}

// 100000 time-based UUIDs in a namespace whose "netns0" has a known
// hardware address: each carries that address, none repeats.
TEST(Rest_uuid, time_based_uuids_carry_the_netns0_address_or_a_marked_random_node)
{
    auto network = nx::testing::Net_namespace::create();
    if (!network) {
        NX_SKIP_MISSING("a network namespace (root and the ip tool)");
    }
    // Without the interface the node is random, marked as no hardware address.
    Uuid without;
    // On Linux a thread can enter a network namespace on its own, so a thread that ends afterwards
    // leaves the test's main thread where it was.
    std::thread bare([&] {
        network->enter_this_thread();
        without = Uuid::MakeV1();
    });
    bare.join();
    // The mask is the lowest bit of the node's first byte; the shift after it checks that the node
    // stays within 48 bits.
    EXPECT_NE(without.GetNode() & 0x010000000000ULL, 0u);
    EXPECT_EQ(without.GetNode() >> 48, 0u);

    // A dummy interface where the kernel has the type, else one end of a
    // veth pair: either has a hardware address of its own.
    ASSERT_TRUE(network->ip({"link", "add", "netns0", "type", "dummy"}) ||
                network->ip({"link", "add", "netns0", "type", "veth", "peer", "name", "netns0peer"}))
        << "neither a dummy nor a veth interface could be made";
    // The first byte, 02, has its lowest bit clear, so this address cannot be mistaken for a
    // marked random node.
    ASSERT_TRUE(network->ip({"link", "set", "netns0", "address", "02:11:22:33:44:55"}));
    std::vector<Uuid> uuids;
    std::string problem;
    std::thread inside([&] {
        // An exception leaving a thread's function would end the whole process, so its text is
        // kept and checked after the join.
        try {
            network->enter_this_thread();
            uuids.reserve(100000);
            for (int i = 0; i < 100000; ++i) {
                uuids.push_back(Uuid::MakeV1());
            }
        } catch (const std::exception& e) {
            problem = e.what();
        }
    });
    inside.join();
    ASSERT_EQ(problem, "");
    ASSERT_EQ(uuids.size(), 100000u);
    // Wrong nodes are counted and checked once, so that a fault gives one failure instead of up to
    // 100000.
    std::size_t wrong_node = 0;
    std::unordered_set<std::string> texts;
    for (const Uuid& uuid : uuids) {
        wrong_node += uuid.GetNode() != 0x021122334455ULL;
        texts.insert(uuid.ToString());
    }
    EXPECT_EQ(wrong_node, 0u);
    EXPECT_EQ(texts.size(), uuids.size());
    // Index 24 is where the last group starts: 20 digits and four hyphens come before it.
    EXPECT_EQ(uuids.front().ToString().substr(24), "021122334455");
}

} // namespace
} // namespace ara::rest
