#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ara::per {

// Typed value of the key-value storage: a key, one of fifteen types, a status
// and a list of items (one for a plain value, several for an array, member
// values for an object).
//
// A KvsType is a handle: copies share one value, so a change made through one
// copy (key, status, items, item cursor) is seen through all of them. Moving
// leaves the source empty; an empty handle may only be destroyed or assigned.
class KvsType {
public:
    enum class Type : std::uint8_t {
        kNotSupported = 0,
        kFloat = 1,
        kDouble = 2,
        kSInt8 = 3,
        kSInt16 = 4,
        kSInt32 = 5,
        kSInt64 = 6,
        kUInt8 = 7,
        kUInt16 = 8,
        kUInt32 = 9,
        kUInt64 = 10,
        kString = 11,
        kBinary = 12,
        kBool = 13,
        kObject = 14,
    };

    enum class Status : std::uint8_t {
        kSuccess = 0,
        kNotFound = 1,
        kCheckSumError = 2,
        kGeneralError = 3,
    };

    class Impl;

    // An object without members and with status kNotFound: what a read of an
    // absent key returns.
    KvsType();
    KvsType(signed char value);
    KvsType(short value);
    KvsType(int value);
    KvsType(long value);
    KvsType(unsigned char value);
    KvsType(unsigned short value);
    KvsType(unsigned int value);
    KvsType(unsigned long value);
    KvsType(float value);
    KvsType(double value);
    KvsType(bool value);
    KvsType(const std::string& value);
    KvsType(const char* value);
    // A binary value of the length bytes at data.
    KvsType(const void* data, unsigned long length);

    KvsType(const KvsType& other);
    KvsType(KvsType&& other) noexcept;
    KvsType& operator=(const KvsType& other);
    KvsType& operator=(KvsType&& other) noexcept;
    virtual ~KvsType();

    Type GetType() const;
    std::int32_t GetSInt() const;
    std::int64_t GetSInt64() const;
    std::uint32_t GetUInt() const;
    std::uint64_t GetUInt64() const;
    float GetFloat() const;
    double GetDouble() const;
    bool GetBool() const;
    // For a binary value: its bytes as lowercase hexadecimal text.
    std::string GetString() const;
    bool IsSignedInteger() const;
    bool IsUnsignedInteger() const;

    // Copies exactly size stored bytes to target; the caller must know the
    // stored length (half the length of GetString()).
    void GetBinary(void* target, unsigned long size);
    std::vector<std::uint8_t> GetBinaryArray();
    // Points this handle at a fresh binary value; other copies keep the old one.
    void StoreBinaryArray(const void* data, unsigned long length);

    std::string GetKey() const noexcept;
    void SetKey(const std::string& key);
    Status GetStatus() const;
    void SetStatus(Status status);

    void AddArrayItem(const KvsType& item);
    std::size_t GetNumberOfArrayItems() const;
    bool IsArray() const noexcept;
    void ResetArrayItemGetter();
    // Returns the item under the cursor and advances the cursor.
    KvsType GetNextArrayItem();

    // The shared value record, for the storage library's own readers and
    // writers. Throws ExceptionLogicError on an empty handle.
    Impl& impl();
    const Impl& impl() const;
    bool has_impl() const noexcept { return static_cast<bool>(m_impl); }

private:
    friend class Impl;

    std::shared_ptr<Impl> m_impl;
};

// Compares status, type, version and content; keys and checksums are ignored.
bool operator==(const KvsType& a, const KvsType& b);
bool operator!=(const KvsType& a, const KvsType& b);

} // namespace ara::per
