/*
 * Holds a list of items of a single kind: the first Add fixes the kind and later ones must match
 * it. Numbers and bools share one vector of 64-bit words, while strings and object members have
 * vectors of their own. Items are read either from the front, which moves nothing, or through a
 * Next call that advances a cursor. A successful Add puts the cursors back to the start, so adding
 * in the middle of an iteration begins it again.
 */
#include "ara/per/kvs_type_internal_type.h"

#include <bit>
#include <cstring>

#include <botan/hash.h>

#include "kvs_log.h"

namespace ara::per {

namespace {

using Kind = KvsTypeInternalType::InternalType;

// Keeps the bit pattern instead of converting the number, so 1.0 is stored as 0x3FF0000000000000
// and double_of restores exactly the same double, NaN and -0.0 included.
std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }
double double_of(std::uint64_t bits) { return std::bit_cast<double>(bits); }

[[noreturn]] void fail_kind(const char* name)
{
    detail::raise_logic_error(std::string("KvsTypeInternalType::Add(") + name + ") - Internal type error.");
}

[[noreturn]] void fail_read(const char* function, const char* what)
{
    detail::raise_logic_error(std::string(function) + what);
}

} // namespace

KvsTypeInternalType::KvsTypeInternalType() = default;

KvsTypeInternalType::KvsTypeInternalType(double value) { Add(value); }
KvsTypeInternalType::KvsTypeInternalType(long value) { Add(value); }
KvsTypeInternalType::KvsTypeInternalType(unsigned long value) { Add(value); }
KvsTypeInternalType::KvsTypeInternalType(bool value) { Add(value); }
KvsTypeInternalType::KvsTypeInternalType(const std::string& value) { Add(value); }

void KvsTypeInternalType::CheckType(InternalType kind, const char* name)
{
    // kNone matches every kind, which is how the first Add makes its choice. The throw comes
    // before the caller pushes anything, so a refused Add leaves kind, items and cursors as they
    // were.
    if (m_kind != Kind::kNone && m_kind != kind) {
        fail_kind(name);
    }
    m_kind = kind;
}

void KvsTypeInternalType::Add(double value)
{
    CheckType(Kind::kDouble, "double");
    m_scalars.push_back(bits_of(value));
    resetGetter();
}

void KvsTypeInternalType::Add(long value)
{
    CheckType(Kind::kInt64, "int64_t");
    // Negative values wrap modulo 2^64: -2 is stored as 0xFFFFFFFFFFFFFFFE, and the cast in GetInt
    // turns it back into -2.
    m_scalars.push_back(static_cast<std::uint64_t>(value));
    resetGetter();
}

void KvsTypeInternalType::Add(unsigned long value)
{
    CheckType(Kind::kUint64, "uint64_t");
    m_scalars.push_back(value);
    resetGetter();
}

void KvsTypeInternalType::Add(bool value)
{
    CheckType(Kind::kBool, "bool");
    m_scalars.push_back(value ? 1U : 0U);
    resetGetter();
}

void KvsTypeInternalType::Add(const std::string& value)
{
    CheckType(Kind::kString, "string");
    // The text is copied once here; GetString and GetStringNext then hand out this same shared
    // string, not a fresh copy.
    m_strings.push_back(std::make_shared<std::string>(value));
    resetGetter();
}

void KvsTypeInternalType::Add(const KvsType& member)
{
    CheckType(Kind::kKvsObject, "KvsObject");
    m_members.push_back(member);
    resetGetter();
}

std::uint64_t KvsTypeInternalType::front_scalar(const char* function) const
{
    // Only emptiness is checked, not m_kind. The caller must ask for the kind that was added,
    // since the word is reinterpreted as whatever the getter returns.
    if (m_scalars.empty()) {
        fail_read(function, "() value holds no item");
    }
    return m_scalars.front();
}

std::uint64_t KvsTypeInternalType::next_scalar(const char* function)
{
    // The cursor stops at the size: after three items it is 3 and further calls throw until
    // resetGetter runs.
    if (m_scalar_cursor >= m_scalars.size()) {
        fail_read(function, "() no more items");
    }
    return m_scalars[m_scalar_cursor++];
}

double KvsTypeInternalType::GetDouble() const { return double_of(front_scalar("GetDouble")); }
long KvsTypeInternalType::GetInt() const { return static_cast<long>(front_scalar("GetInt")); }
unsigned long KvsTypeInternalType::GetUint() const { return front_scalar("GetUint"); }
bool KvsTypeInternalType::GetBool() const { return front_scalar("GetBool") != 0; }

std::shared_ptr<std::string> KvsTypeInternalType::GetString() const
{
    if (m_strings.empty()) {
        fail_read("GetString", "() value holds no item");
    }
    return m_strings.front();
}

double KvsTypeInternalType::GetDoubleNext() { return double_of(next_scalar("GetDoubleNext")); }
long KvsTypeInternalType::GetIntNext() { return static_cast<long>(next_scalar("GetIntNext")); }
unsigned long KvsTypeInternalType::GetUintNext() { return next_scalar("GetUintNext"); }
bool KvsTypeInternalType::GetBoolNext() { return next_scalar("GetBoolNext") != 0; }

std::shared_ptr<std::string> KvsTypeInternalType::GetStringNext()
{
    if (m_string_cursor >= m_strings.size()) {
        fail_read("GetStringNext", "() no more items");
    }
    return m_strings[m_string_cursor++];
}

KvsType KvsTypeInternalType::GetKvsTypeNext()
{
    if (m_member_cursor >= m_members.size()) {
        fail_read("getKvsTypeNext", "() no more items");
    }
    return m_members[m_member_cursor++];
}

void KvsTypeInternalType::resetGetter()
{
    m_scalar_cursor = 0;
    m_member_cursor = 0;
    m_string_cursor = 0;
}

std::size_t KvsTypeInternalType::GetSize() const
{
    switch (m_kind) {
    case Kind::kNone:
        return 0;
    case Kind::kKvsObject:
        return m_members.size();
    case Kind::kString:
        return m_strings.size();
    default:
        return m_scalars.size();
    }
}

void KvsTypeInternalType::calculateChecksum(Botan::HashFunction& hash) const
{
    // A value has one kind, so at most one of these two loops has work. Members are not visited,
    // so an object adds nothing to the hash.
    for (std::uint64_t bits : m_scalars) {
        if (m_kind == Kind::kBool) {
            hash.update(static_cast<std::uint8_t>(bits != 0 ? 1 : 0));
            continue;
        }
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) {
            // Shifting fixes the order as lowest byte first whatever the host's byte order, so -2
            // gives FE followed by seven FF.
            bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
        hash.update(bytes, sizeof bytes);
    }
    for (const auto& text : m_strings) {
        hash.update(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    }
}

} // namespace ara::per
