#pragma once

// 128-bit identifiers in the layout and text form of RFC 4122, and their
// generation in the four RFC ways: time-based (v1), name-based with MD5
// (v3) and SHA-1 (v5) in the URL name space, random (v4).

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "ara/rest/allocator.h"

namespace ara::rest {

class Uuid {
public:
    // The null UUID.
    Uuid() = default;
    Uuid(std::uint32_t time_low, std::uint16_t time_mid, std::uint16_t time_hi_and_version, std::uint16_t clock_seq,
         std::uint64_t node)
        : m_time_low(time_low), m_time_mid(time_mid), m_time_hi_and_version(time_hi_and_version),
          m_clock_seq(clock_seq), m_node(node)
    {
    }
    // Throws InvalidArgumentException "Invalid UUID given: <text>".
    explicit Uuid(const std::string& text);

    static Uuid MakeV1();
    static Uuid MakeV3(const std::string& name);
    static Uuid MakeV4();
    static Uuid MakeV5(const std::string& name);

    std::uint32_t GetTimeLow() const { return m_time_low; }
    std::uint16_t GetTimeMid() const { return m_time_mid; }
    std::uint16_t GetTimeHighAndVersion() const { return m_time_hi_and_version; }
    std::uint16_t GetClockSeq() const { return m_clock_seq; }
    std::uint64_t GetNode() const { return m_node; }

    // Lower-case 8-4-4-4-12 hexadecimal.
    std::string ToString() const;
    // Fills the fields from a text form; false (and all zero) on any fault.
    bool Parse(const std::string& text);
    // Parse, or InvalidArgumentException "Invalid UUID given: <text>".
    bool FromString(const std::string& text);
    // One field from hexadecimal text (strtoul rules), truncated to its width.
    void UpdateTimeLow(const std::string& text);
    void UpdateTimeMid(const std::string& text);
    void UpdateTimeHiAndVersion(const std::string& text);
    void UpdateClockSeq(const std::string& text);
    void UpdateNode(const std::string& text);
    void InitializeMembers();

    // -1, 0 or 1; the first differing field decides, in field order.
    int Compare(const Uuid& other) const;
    bool IsNull() const;
    bool operator==(const Uuid& other) const { return Compare(other) == 0; }
    bool operator!=(const Uuid& other) const { return Compare(other) != 0; }
    bool operator<(const Uuid& other) const { return Compare(other) < 0; }

private:
    std::uint32_t m_time_low = 0;
    std::uint16_t m_time_mid = 0;
    std::uint16_t m_time_hi_and_version = 0;
    std::uint16_t m_clock_seq = 0;
    std::uint64_t m_node = 0;
};

std::string ToString(const Uuid& uuid, Allocator* allocator = GetDefaultAllocator());

class UuidGenerator {
public:
    static Uuid GenerateTimeBased();
    static Uuid GenerateMD5NameBased(const std::string& name);
    static Uuid GenerateRandom();
    static Uuid GenerateSHA1NameBased(const std::string& name);

    // The hardware address of the interface "netns0", its first byte the
    // least significant; 0 when there is none.
    static std::uint64_t GetNodeId();
    // Reverses the low six bytes, so the first address byte leads the node.
    static std::uint64_t HostToNetworkNode(std::uint64_t value);
    // Fields from sixteen bytes, with the version and the RFC 4122 variant.
    static void Parse(const std::array<std::uint8_t, 16>& bytes, std::uint8_t version, std::uint32_t& time_low,
                      std::uint16_t& time_mid, std::uint16_t& time_hi_and_version, std::uint16_t& clock_seq,
                      std::uint64_t& node);
    static std::uint64_t GetMilliSecondsSinceEpoch();

    // The RFC 4122 name space for URLs, in network byte order.
    static const std::array<std::uint8_t, 16> sURL;

private:
    // Guards sLastUsedTime: the 100-nanosecond time stamp of the last
    // time-based UUID of the process. Each new one takes a later stamp.
    static std::mutex timeMutex;
    static std::uint64_t sLastUsedTime;
};

} // namespace ara::rest
