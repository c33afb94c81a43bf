/*
 * Builds the field values of UUIDs in three ways: from a hash of a name, from random bytes, and
 * from the clock together with a network address. The name and random paths fill 16 bytes and pass
 * them through Parse, which splits them into five fields and writes version and variant over some
 * of the bits. The time path computes its fields itself and keeps the last time stamp used in a
 * static under a mutex, so that concurrent calls agree on the order.
 */
#include <botan/auto_rng.h>
#include <botan/hash.h>

#include <chrono>
#include <stdexcept>

#include "ara/rest/uuid.h"
#include "node_id.h"

namespace ara::rest {
namespace {

// 100-nanosecond intervals from 15 October 1582 to the Unix epoch.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

// Throws on a negative count, which the cast would wrap: -1 would become 2^64 - 1. A clock set
// before 1970 ends up here.
template <typename Rep>
std::uint64_t non_negative(Rep value)
{
    if (value < 0) {
        throw std::overflow_error("Casting value '" + std::to_string(value) + "' would overflow");
    }
    return static_cast<std::uint64_t>(value);
}

std::uint64_t now_100ns()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return non_negative(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()) / 100;
}

Uuid name_based(const char* algorithm, std::uint8_t version, const std::string& name)
{
    // The name space bytes go in first, then the name, so equal names give equal UUIDs. MD5 yields
    // 16 bytes; SHA-1 yields 20, of which the last four are dropped.
    auto hash = Botan::HashFunction::create_or_throw(algorithm);
    hash->update(UuidGenerator::sURL.data(), UuidGenerator::sURL.size());
    hash->update(name);
    const Botan::secure_vector<std::uint8_t> digest = hash->final();
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    std::uint32_t time_low;
    std::uint16_t time_mid;
    std::uint16_t time_hi;
    std::uint16_t clock_seq;
    std::uint64_t node;
    UuidGenerator::Parse(bytes, version, time_low, time_mid, time_hi, clock_seq, node);
    return Uuid(time_low, time_mid, time_hi, clock_seq, node);
}

} // namespace

const std::array<std::uint8_t, 16> UuidGenerator::sURL = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
std::mutex UuidGenerator::timeMutex;
std::uint64_t UuidGenerator::sLastUsedTime = 0;

void UuidGenerator::Parse(const std::array<std::uint8_t, 16>& b, std::uint8_t version, std::uint32_t& time_low,
                          std::uint16_t& time_mid, std::uint16_t& time_hi_and_version, std::uint16_t& clock_seq,
                          std::uint64_t& node)
{
    // The bytes are widened before the shift: as an int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    time_low = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    time_mid = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    time_hi_and_version = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    clock_seq = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
    node = 0;
    for (int i = 10; i < 16; ++i) {
        node = (node << 8) | b[i];
    }
    // The top four bits give way to the version, and the top two of clock_seq to binary 10: with
    // version 3, 0x9DAD becomes 0x3DAD, and a clock_seq of 0x4123 becomes 0x8123.
    time_hi_and_version = static_cast<std::uint16_t>((version << 12) | (time_hi_and_version & 0x0FFF));
    clock_seq = static_cast<std::uint16_t>((clock_seq & 0x3FFF) | 0x8000);
}

Uuid UuidGenerator::GenerateMD5NameBased(const std::string& name)
{
    return name_based("MD5", 3, name);
}

Uuid UuidGenerator::GenerateSHA1NameBased(const std::string& name)
{
    return name_based("SHA-160", 5, name);
}

Uuid UuidGenerator::GenerateRandom()
{
    Botan::AutoSeeded_RNG rng(1024);
    std::array<std::uint8_t, 16> bytes{};
    rng.randomize(bytes.data(), bytes.size());
    std::uint32_t time_low;
    std::uint16_t time_mid;
    std::uint16_t time_hi;
    std::uint16_t clock_seq;
    std::uint64_t node;
    Parse(bytes, 4, time_low, time_mid, time_hi, clock_seq, node);
    return Uuid(time_low, time_mid, time_hi, clock_seq, node);
}

// Every time-based UUID of the process takes a time stamp later than the
// one before (the clock's 100-nanosecond count, or one more than the last
// when the clock has not moved on or went back), so two never repeat within
// the process whatever the clock sequence draws.
Uuid UuidGenerator::GenerateTimeBased()
{
    std::uint64_t stamp = now_100ns();
    {
        std::lock_guard lock(timeMutex);
        // The clock was read before the lock, so a thread may arrive with an older stamp than the
        // last one handed out: with 500 stored, a stamp of 498 becomes 501. Comparing and storing
        // must stay under one lock.
        if (stamp <= sLastUsedTime) {
            stamp = sLastUsedTime + 1;
        }
        sLastUsedTime = stamp;
    }
    Botan::AutoSeeded_RNG rng(1024);
    std::uint8_t sequence[2];
    rng.randomize(sequence, sizeof sequence);
    const auto clock_seq = static_cast<std::uint16_t>((((sequence[1] | 0x80) & 0xBF) << 8) | sequence[0]);
    std::uint64_t node = GetNodeId();
    // Zero stands for no address. GetNodeId puts the first address byte lowest, so the bytes are
    // turned round here; the random node below is already built first byte highest.
    if (node != 0) {
        node = HostToNetworkNode(node);
    } else {
        std::uint8_t random[6];
        rng.randomize(random, sizeof random);
        // The lowest bit of the first byte marks a group address, which an interface's own address
        // does not carry. It also keeps the node from being zero.
        random[0] |= 0x01;
        for (const std::uint8_t byte : random) {
            node = (node << 8) | byte;
        }
    }
    const std::uint64_t t = stamp + kGregorianOffset;
    // A stamp of 0 gives t = 0x01B21DD213814000, split into time_low 0x13814000, time_mid 0x1DD2
    // and time_hi 0x11B2, whose leading 1 is the version.
    const auto time_low = static_cast<std::uint32_t>(t & 0xFFFFFFFF);
    const auto time_mid = static_cast<std::uint16_t>((t >> 32) & 0xFFFF);
    const auto time_hi = static_cast<std::uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);
    return Uuid(time_low, time_mid, time_hi, clock_seq, node);
}

std::uint64_t UuidGenerator::GetNodeId()
{
    const auto address = impl::read_hardware_address("netns0");
    if (!address) {
        return 0;
    }
    std::uint64_t id = 0;
    // Runs from the last byte to the first: 02:11:22:33:44:55 becomes 0x554433221102, which
    // HostToNetworkNode turns into 0x021122334455.
    for (int i = 5; i >= 0; --i) {
        id = (id << 8) | (*address)[static_cast<std::size_t>(i)];
    }
    return id;
}

std::uint64_t UuidGenerator::HostToNetworkNode(std::uint64_t value)
{
    std::uint64_t node = 0;
    for (int i = 0; i < 6; ++i) {
        node = (node << 8) | ((value >> (8 * i)) & 0xFF);
    }
    return node;
}

// Whole seconds in milliseconds: callers that count UUIDs within one second
// add their count to this value.
std::uint64_t UuidGenerator::GetMilliSecondsSinceEpoch()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return non_negative(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()) * 1000;
}

} // namespace ara::rest
