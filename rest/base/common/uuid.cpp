/*
 * Reads a UUID from text into five numeric fields, writes it back and orders two of them field by
 * field. The constructor and FromString both go through Parse, which checks where the dashes
 * stand, splits the text and lets one update method convert each group. Parse answers false for a
 * bad text, while FromString turns that answer into an exception. Creating new UUIDs is left to
 * UuidGenerator.
 */
#include "ara/rest/uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ara/rest/exception.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest {
namespace {

// strtoul rules: leading space, a sign and "0x" pass, reading stops at the
// first non-hexadecimal character; no digit or overflow is a failure.
std::uint64_t read_hex(const std::string& text)
{
    // strtoull does not reset errno on success, so an older ERANGE would otherwise look like an
    // overflow here.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 16);
    if (end == text.c_str() || errno == ERANGE) {
        throw InvalidArgumentException("Invalid UUID given: " + text);
    }
    return value;
}

} // namespace

Uuid::Uuid(const std::string& text)
{
    FromString(text);
}

Uuid Uuid::MakeV1()
{
    return UuidGenerator::GenerateTimeBased();
}

Uuid Uuid::MakeV3(const std::string& name)
{
    return UuidGenerator::GenerateMD5NameBased(name);
}

Uuid Uuid::MakeV4()
{
    return UuidGenerator::GenerateRandom();
}

Uuid Uuid::MakeV5(const std::string& name)
{
    return UuidGenerator::GenerateSHA1NameBased(name);
}

std::string Uuid::ToString() const
{
    // Widths in the format are minimums: even a node of 16 digits gives 40 characters and the
    // final zero, which fits.
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(m_time_low),
                  static_cast<unsigned>(m_time_mid), static_cast<unsigned>(m_time_hi_and_version),
                  static_cast<unsigned>(m_clock_seq), static_cast<unsigned long long>(m_node));
    return text;
}

bool Uuid::Parse(const std::string& text)
{
    InitializeMembers();
    // The length is tested first, so the four index accesses stay inside the text.
    if (text.size() < 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return false;
    }
    const util::StringVector groups = util::StringUtil::Explode(text, "-");
    if (groups.size() != 5) {
        return false;
    }
    try {
        UpdateTimeLow(groups[0]);
        UpdateTimeMid(groups[1]);
        UpdateTimeHiAndVersion(groups[2]);
        UpdateClockSeq(groups[3]);
        UpdateNode(groups[4]);
    } catch (const InvalidArgumentException&) {
        // A later group may fail after earlier ones were stored; resetting them leaves no
        // half-read UUID behind.
        InitializeMembers();
        return false;
    }
    return true;
}

// The result is true whenever the call returns; a bad text leaves by exception.
bool Uuid::FromString(const std::string& text)
{
    if (!Parse(text)) {
        throw InvalidArgumentException("Invalid UUID given: " + text);
    }
    return true;
}

void Uuid::UpdateTimeLow(const std::string& text)
{
    // Cleared first, so a text that read_hex refuses leaves 0 and not the old value. The other
    // update methods keep the same order.
    m_time_low = 0;
    m_time_low = static_cast<std::uint32_t>(read_hex(text));
}

void Uuid::UpdateTimeMid(const std::string& text)
{
    m_time_mid = 0;
    m_time_mid = static_cast<std::uint16_t>(read_hex(text));
}

void Uuid::UpdateTimeHiAndVersion(const std::string& text)
{
    m_time_hi_and_version = 0;
    m_time_hi_and_version = static_cast<std::uint16_t>(read_hex(text));
}

void Uuid::UpdateClockSeq(const std::string& text)
{
    m_clock_seq = 0;
    m_clock_seq = static_cast<std::uint16_t>(read_hex(text));
}

void Uuid::UpdateNode(const std::string& text)
{
    m_node = 0;
    m_node = read_hex(text);
}

void Uuid::InitializeMembers()
{
    *this = Uuid();
}

int Uuid::Compare(const Uuid& other) const
{
    // Compares instead of subtracting, because a difference of unsigned fields could wrap round
    // and give the wrong sign.
    const auto order = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    if (int r = order(m_time_low, other.m_time_low)) {
        return r;
    }
    if (int r = order(m_time_mid, other.m_time_mid)) {
        return r;
    }
    if (int r = order(m_time_hi_and_version, other.m_time_hi_and_version)) {
        return r;
    }
    if (int r = order(m_clock_seq, other.m_clock_seq)) {
        return r;
    }
    return order(m_node, other.m_node);
}

bool Uuid::IsNull() const
{
    return m_time_low == 0 && m_time_mid == 0 && m_time_hi_and_version == 0 && m_clock_seq == 0 && m_node == 0;
}

std::string ToString(const Uuid& uuid, Allocator* /*allocator*/)
{
    return uuid.ToString();
}

} // namespace ara::rest
