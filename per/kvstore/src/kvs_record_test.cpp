#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "kvs_record.h"
#include "test_support.h"

namespace ara::per {
namespace {

using Type = KvsType::Type;
using Status = KvsType::Status;

std::string record_of(KvsType value)
{
    std::string out;
    write_kvs_record(out, value);
    return out;
}

KvsType read(const std::string& record)
{
    return read_kvs_record(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
}

template <typename T>
std::string raw(T value)
{
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

std::string header(std::uint8_t type, std::uint16_t key_length, std::uint16_t count, std::uint32_t body)
{
    return std::string(1, static_cast<char>(type)) + '\0' + raw(key_length) + raw(count) + raw<std::uint16_t>(0) +
        raw(body);
}

KvsType keyed(KvsType value, const std::string& key)
{
    value.SetKey(key);
    return value;
}

TEST(KvsRecord, HeaderLayout)
{
    const KvsHeader h = initialize_and_set_kvs_header(Type::kString, 3, 1, 70000);
    std::string bytes(sizeof h, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    EXPECT_EQ(bytes, header(11, 3, 1, 70000));
}

TEST(KvsRecord, ScalarRecordsHaveTheirPayloadForm)
{
    struct Case {
        const char* name;
        KvsType value;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"sint8", keyed(KvsType(static_cast<signed char>(-5)), "k"), header(3, 1, 1, 4) + "k" + raw<std::int32_t>(-5)},
        {"sint16", KvsType(static_cast<short>(-300)), header(4, 0, 1, 4) + raw<std::int32_t>(-300)},
        {"sint32", KvsType(7), header(5, 0, 1, 4) + raw<std::int32_t>(7)},
        {"sint64", KvsType(-7L), header(6, 0, 1, 8) + raw<std::int64_t>(-7)},
        {"uint8", KvsType(static_cast<unsigned char>(200)), header(7, 0, 1, 4) + raw<std::uint32_t>(200)},
        {"uint16", KvsType(static_cast<unsigned short>(9)), header(8, 0, 1, 4) + raw<std::uint32_t>(9)},
        {"uint32", KvsType(9U), header(9, 0, 1, 4) + raw<std::uint32_t>(9)},
        {"uint64", KvsType(~0UL), header(10, 0, 1, 8) + raw<std::uint64_t>(~0UL)},
        {"float", KvsType(0.1F), header(1, 0, 1, 4) + raw<float>(0.1F)},
        {"double", KvsType(0.1), header(2, 0, 1, 8) + raw<double>(0.1)},
        {"string", KvsType("abc"), header(11, 0, 1, 3) + "abc"},
        {"binary", KvsType("\x0a\xff", 2UL), header(12, 0, 1, 2) + "\x0a\xff"},
        {"empty binary", KvsType(nullptr, 0UL), header(12, 0, 1, 0)},
        {"bool", KvsType(true), header(13, 0, 1, 1) + "\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string record = record_of(c.value);
        EXPECT_EQ(record, c.expected);
        KvsType back = read(record);
        EXPECT_EQ(back.GetType(), c.value.GetType());
        EXPECT_EQ(back.GetStatus(), Status::kSuccess);
        EXPECT_EQ(back.GetKey(), c.value.GetKey());
        if (c.value.GetType() == Type::kBinary) {
            EXPECT_EQ(back.GetString(), c.value.GetString());
        } else {
            EXPECT_TRUE(back == c.value);
        }
    }
}

TEST(KvsRecord, ArraysKeepTheDeclaredElementWidth)
{
    KvsType shorts(static_cast<unsigned short>(1));
    shorts.AddArrayItem(KvsType(static_cast<unsigned short>(2)));
    shorts.AddArrayItem(KvsType(static_cast<unsigned short>(3)));
    const std::string element = header(8, 0, 1, 4);
    EXPECT_EQ(record_of(shorts),
              header(8, 0, 3, 48) + element + raw<std::uint32_t>(1) + element + raw<std::uint32_t>(2) + element +
                  raw<std::uint32_t>(3));
    KvsType back = read(record_of(shorts));
    EXPECT_EQ(back.GetType(), Type::kUInt16);
    EXPECT_EQ(back.GetNumberOfArrayItems(), 3U);
    EXPECT_TRUE(back == shorts);

    KvsType floats(1.5F);
    floats.AddArrayItem(KvsType(2.5F));
    EXPECT_EQ(record_of(floats), header(1, 0, 2, 32) + header(1, 0, 1, 4) + raw(1.5F) + header(1, 0, 1, 4) + raw(2.5F));
    EXPECT_TRUE(read(record_of(floats)) == floats);

    KvsType texts("");
    texts.AddArrayItem(KvsType("after"));
    KvsType texts_back = read(record_of(texts));
    texts_back.ResetArrayItemGetter();
    EXPECT_EQ(texts_back.GetNextArrayItem().GetString(), "");
    EXPECT_EQ(texts_back.GetNextArrayItem().GetString(), "after");

    KvsType longs(1L);
    longs.AddArrayItem(KvsType(-2L));
    EXPECT_TRUE(read(record_of(longs)) == longs);
}

TEST(KvsRecord, ObjectsCarryKeyedMembers)
{
    KvsType object;
    object.AddArrayItem(keyed(KvsType("x"), "a"));
    object.AddArrayItem(keyed(KvsType(true), "b"));
    object.SetKey("o");
    const std::string record = record_of(object);
    const std::string members = header(11, 1, 1, 1) + "a" + "x" + header(13, 1, 1, 1) + "b" + "\x01";
    EXPECT_EQ(record, header(14, 1, 2, static_cast<std::uint32_t>(members.size())) + "o" + members);
    KvsType back = read(record);
    EXPECT_EQ(back.GetType(), Type::kObject);
    EXPECT_EQ(back.GetStatus(), Status::kSuccess);
    EXPECT_EQ(back.GetKey(), "o");
    back.ResetArrayItemGetter();
    KvsType a = back.GetNextArrayItem();
    EXPECT_EQ(a.GetKey(), "a");
    EXPECT_EQ(a.GetString(), "x");
    EXPECT_EQ(back.GetNextArrayItem().GetKey(), "b");
}

TEST(KvsRecord, StoredEmptyObjectReadsAsFound)
{
    KvsType empty;
    empty.SetStatus(Status::kSuccess);
    const std::string record = record_of(empty);
    EXPECT_EQ(record, header(14, 0, 0, 0));
    KvsType back = read(record);
    EXPECT_EQ(back.GetType(), Type::kObject);
    EXPECT_EQ(back.GetStatus(), Status::kSuccess);
    EXPECT_EQ(back.GetNumberOfArrayItems(), 0U);
}

TEST(KvsRecord, OneElementArrayReadsAsSingleValue)
{
    KvsType single = read(header(5, 0, 1, 4) + raw<std::int32_t>(9));
    EXPECT_FALSE(single.IsArray());
    EXPECT_EQ(single.GetSInt(), 9);
}

TEST(KvsRecord, NarrowTypesKeepLowBitsOnRead)
{
    EXPECT_EQ(read(header(3, 0, 1, 4) + raw<std::int32_t>(0x1FF)).GetSInt(), -1);
    EXPECT_EQ(read(header(8, 0, 1, 4) + raw<std::uint32_t>(0x12345)).GetUInt(), 0x2345U);
}

TEST(KvsRecord, MalformedRecords)
{
    kvstore_test::Log_capture log;
    // Nothing at all: the default header has no reader.
    KvsType nothing = read("");
    EXPECT_EQ(nothing.GetStatus(), Status::kNotFound);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Object deserialization error."));

    // A count of 0 on a plain type reads nothing beyond the header.
    KvsType none = read(header(5, 0, 0, 0));
    EXPECT_EQ(none.GetType(), Type::kSInt32);
    EXPECT_EQ(none.GetNumberOfArrayItems(), 0U);

    // Lengths beyond the bytes at hand are refused before allocation.
    EXPECT_THROW(read(header(11, 0, 1, 0xFFFFFFFFU) + "abc"), ExceptionPhysicalStorageError);
    EXPECT_THROW(read(header(12, 0, 1, 100)), ExceptionPhysicalStorageError);
    EXPECT_THROW(read(header(6, 0, 1, 8) + "abc"), ExceptionPhysicalStorageError);
    EXPECT_THROW(read(header(14, 0, 3, 0) + header(13, 0, 1, 1)), ExceptionPhysicalStorageError);

    // Nesting deeper than any real value is refused instead of exhausting the stack.
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += header(14, 0, 1, 0);
    }
    EXPECT_THROW(read(deep), ExceptionPhysicalStorageError);
}

// A value of a type without a payload form, or nested deeper than any real
// value, is refused and leaves the output as it was.
TEST(KvsRecord, UnwritableValuesAreRefused)
{
    kvstore_test::Log_capture log;
    std::string out = "prefix";
    KvsType unsupported(1);
    unsupported.impl().SetTypeImpl(Type::kNotSupported);
    try {
        write_kvs_record(out, unsupported);
        ADD_FAILURE() << "no payload form";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_STREQ(error.what(), "Error in serializing object.");
    }
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Object serialization error."));
    EXPECT_EQ(out, "prefix");

    KvsType deep;
    for (int i = 0; i < 200; ++i) {
        KvsType outer;
        deep.SetKey("m");
        outer.AddArrayItem(deep);
        deep = outer;
    }
    try {
        write_kvs_record(out, deep);
        ADD_FAILURE() << "nested too deeply";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_STREQ(error.what(), "Error in serializing object: nested too deeply.");
    }
    EXPECT_EQ(out, "prefix");
}

TEST(KvsRecord, OverlongKeysAndArraysAreRefusedNotCut)
{
    std::string out = "prefix";
    KvsType long_key(1);
    long_key.SetKey(std::string(65536, 'k'));
    EXPECT_THROW(write_kvs_record(out, long_key), ExceptionPhysicalStorageError);
    EXPECT_EQ(out, "prefix");

    KvsType fits(1);
    fits.SetKey(std::string(65535, 'k'));
    EXPECT_NO_THROW(write_kvs_record(out, fits));
    EXPECT_EQ(read(out.substr(6)).GetKey().size(), 65535U);

    KvsType many(0);
    for (int i = 1; i < 65536; ++i) {
        many.AddArrayItem(KvsType(i));
    }
    out.clear();
    EXPECT_THROW(write_kvs_record(out, many), ExceptionPhysicalStorageError);
    EXPECT_TRUE(out.empty());

    KvsType object;
    KvsType member(1);
    member.SetKey(std::string(70000, 'm'));
    object.AddArrayItem(member);
    EXPECT_THROW(write_kvs_record(out, object), ExceptionPhysicalStorageError);
}

} // namespace
} // namespace ara::per
