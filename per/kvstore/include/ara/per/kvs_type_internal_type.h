#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/per/kvs_type.h"

namespace Botan {
class HashFunction;
}

namespace ara::per {

// The item list of one value. A list holds items of one kind only; each of
// the three lists (8-byte scalars, member values, strings) has its own cursor.
class KvsTypeInternalType {
public:
    enum class InternalType : std::uint8_t {
        kNone = 0,
        kDouble = 1,
        kInt64 = 2,
        kUint64 = 3,
        kBool = 4,
        kKvsObject = 5,
        kString = 6,
    };

    KvsTypeInternalType();
    explicit KvsTypeInternalType(double value);
    explicit KvsTypeInternalType(long value);
    explicit KvsTypeInternalType(unsigned long value);
    explicit KvsTypeInternalType(bool value);
    explicit KvsTypeInternalType(const std::string& value);

    // Each append checks the kind and moves all cursors back to the first item.
    void Add(double value);
    void Add(long value);
    void Add(unsigned long value);
    void Add(bool value);
    void Add(const std::string& value);
    // Stores a copy of the handle: the member shares the added value.
    void Add(const KvsType& member);

    // Adopts the kind when none is set yet; ExceptionLogicError when the list
    // already holds items of another kind.
    void CheckType(InternalType kind, const char* name);

    // Front readers: the first item, whatever the cursor.
    double GetDouble() const;
    long GetInt() const;
    unsigned long GetUint() const;
    bool GetBool() const;
    std::shared_ptr<std::string> GetString() const;

    // Cursor readers: the item under the cursor, then the cursor moves on.
    double GetDoubleNext();
    long GetIntNext();
    unsigned long GetUintNext();
    bool GetBoolNext();
    std::shared_ptr<std::string> GetStringNext();
    KvsType GetKvsTypeNext();

    void resetGetter();
    // Number of items on the list the kind uses (0 for kNone).
    std::size_t GetSize() const;
    InternalType GetInternalType() const noexcept { return m_kind; }

    // Feeds the scalar items (8 bytes little-endian each, 1 byte for a bool)
    // and then the string items' bytes; member values are not fed.
    void calculateChecksum(Botan::HashFunction& hash) const;

private:
    std::uint64_t front_scalar(const char* function) const;
    std::uint64_t next_scalar(const char* function);

    InternalType m_kind = InternalType::kNone;
    std::vector<std::uint64_t> m_scalars; // bit patterns of double / int64 / uint64 / bool
    std::size_t m_scalar_cursor = 0;
    std::vector<KvsType> m_members;
    std::size_t m_member_cursor = 0;
    std::vector<std::shared_ptr<std::string>> m_strings;
    std::size_t m_string_cursor = 0;
};

} // namespace ara::per
