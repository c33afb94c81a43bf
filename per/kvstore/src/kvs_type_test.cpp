/*
 * Checks KvsType through its public calls and, by way of impl(), the checksum, version and update
 * method underneath. Most tests walk a table of cases in a loop, and failures are often matched on
 * the exception text as well as its type. Copies of a value share their state and iteration moves
 * a cursor inside that state, so the order of statements within a test matters. The last test
 * copies and drops handles on two threads.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type.h"
#include "ara/per/kvs_type_impl.h"
#include "test_rounds.h"
#include "test_support.h"

namespace ara::per {
namespace {

using Type = KvsType::Type;
using Status = KvsType::Status;

// Gives an independent reference for the checksum tests: the caller spells out the exact bytes it
// expects to be fed, and zlib computes the CRC over them from its usual start value of 0.
std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct Construction {
    const char* name;
    // A factory instead of a finished value, so construction happens inside the loop, under the
    // trace that names the case.
    std::function<KvsType()> make;
    Type type;
    const char* type_name;
};

TEST(KvsType, ConstructorsGiveTypeNameAndOneItem)
{
    // The C++ type of each argument selects the overload, hence the casts where no literal suffix
    // exists. 200 and 60000 would not fit the signed types of the same width. A char pointer alone
    // gives a string, while a pointer with a length gives binary.
    const std::vector<Construction> cases{
        {"signed char", [] { return KvsType(static_cast<signed char>(-3)); }, Type::kSInt8, "sint8"},
        {"short", [] { return KvsType(static_cast<short>(-300)); }, Type::kSInt16, "sint16"},
        {"int", [] { return KvsType(-5); }, Type::kSInt32, "sint32"},
        {"long", [] { return KvsType(-5L); }, Type::kSInt64, "sint64"},
        {"unsigned char", [] { return KvsType(static_cast<unsigned char>(200)); }, Type::kUInt8, "uint8"},
        {"unsigned short", [] { return KvsType(static_cast<unsigned short>(60000)); }, Type::kUInt16, "uint16"},
        {"unsigned int", [] { return KvsType(7U); }, Type::kUInt32, "uint32"},
        {"unsigned long", [] { return KvsType(7UL); }, Type::kUInt64, "uint64"},
        {"float", [] { return KvsType(1.5F); }, Type::kFloat, "float"},
        {"double", [] { return KvsType(2.0); }, Type::kDouble, "double"},
        {"bool", [] { return KvsType(true); }, Type::kBool, "bool"},
        {"std::string", [] { return KvsType(std::string("text")); }, Type::kString, "string"},
        {"const char*", [] { return KvsType("text"); }, Type::kString, "string"},
        {"binary", [] { return KvsType("\x01\xab", 2UL); }, Type::kBinary, "binary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvsType value = c.make();
        EXPECT_EQ(value.GetType(), c.type);
        EXPECT_EQ(KvsType::Impl::getKvsTypeAsString(value.GetType()), c.type_name);
        EXPECT_EQ(value.GetStatus(), Status::kSuccess);
        // A single value counts as one item yet is not an array, so the item count alone does not
        // tell the two apart for an object, which starts at 0.
        EXPECT_EQ(value.GetNumberOfArrayItems(), 1U);
        EXPECT_FALSE(value.IsArray());
        EXPECT_EQ(value.GetKey(), "");
        // Construction does not compute a checksum; the field stays 0 until updateChecksum stores
        // one.
        EXPECT_EQ(value.impl().GetChecksumImpl(), 0U);
        EXPECT_EQ(value.impl().GetVersionImpl(), 0U);
        EXPECT_EQ(value.impl().GetUpdateMethod(),
                  configuration_helper::daemon_protocol_definitions::UpdateMethod::keep_existing);
    }
}

TEST(KvsType, DefaultValueIsAnEmptyObjectNotFound)
{
    KvsType value;
    EXPECT_EQ(value.GetType(), Type::kObject);
    // An object without members counts as not found; adding the first member turns the status into
    // success.
    EXPECT_EQ(value.GetStatus(), Status::kNotFound);
    EXPECT_EQ(value.GetKey(), "");
    EXPECT_EQ(value.GetNumberOfArrayItems(), 0U);
    EXPECT_FALSE(value.IsArray());
    EXPECT_TRUE(KvsType() == KvsType());
    EXPECT_EQ(KvsType::Impl::getKvsTypeAsString(Type::kNotSupported), "notSupported");
    EXPECT_EQ(KvsType::Impl::getKvsTypeAsString(Type::kObject), "object");
}

TEST(KvsType, NullCStringFailsLikeStdString)
{
    // The cast selects the const char* overload, the one under test.
    EXPECT_THROW(KvsType(static_cast<const char*>(nullptr)), std::logic_error);
}

// Which getter accepts which type: every pair not listed as accepted throws
// ExceptionLogicError and leaves the value untouched.
TEST(KvsType, GettersAcceptOnlyTheirTypes)
{
    // The order must match the getters table below, because the loop casts a table index straight
    // to this enum. Inserting a getter in one place only would shift every later expectation.
    enum Getter { kSInt, kSInt64, kUInt, kUInt64, kFloat, kDouble, kBool, kString };
    const std::vector<std::pair<const char*, std::function<void(const KvsType&)>>> getters{
        {"GetSInt", [](const KvsType& v) { (void)v.GetSInt(); }},
        {"GetSInt64", [](const KvsType& v) { (void)v.GetSInt64(); }},
        {"GetUInt", [](const KvsType& v) { (void)v.GetUInt(); }},
        {"GetUInt64", [](const KvsType& v) { (void)v.GetUInt64(); }},
        {"GetFloat", [](const KvsType& v) { (void)v.GetFloat(); }},
        {"GetDouble", [](const KvsType& v) { (void)v.GetDouble(); }},
        {"GetBool", [](const KvsType& v) { (void)v.GetBool(); }},
        {"GetString", [](const KvsType& v) { (void)v.GetString(); }},
    };
    struct Row {
        KvsType value;
        std::vector<Getter> accepted;
    };
    // Width plays no part in acceptance, only the family does: a signed char can be read by both
    // signed getters, but by no unsigned one. Binary is readable as a string, and the empty object
    // by none of these getters.
    const std::vector<Row> rows{
        {KvsType(static_cast<signed char>(1)), {kSInt, kSInt64}},
        {KvsType(static_cast<short>(1)), {kSInt, kSInt64}},
        {KvsType(1), {kSInt, kSInt64}},
        {KvsType(1L), {kSInt, kSInt64}},
        {KvsType(static_cast<unsigned char>(1)), {kUInt, kUInt64}},
        {KvsType(static_cast<unsigned short>(1)), {kUInt, kUInt64}},
        {KvsType(1U), {kUInt, kUInt64}},
        {KvsType(1UL), {kUInt, kUInt64}},
        {KvsType(1.0F), {kFloat, kDouble}},
        {KvsType(1.0), {kFloat, kDouble}},
        {KvsType(true), {kBool}},
        {KvsType("s"), {kString}},
        {KvsType("\x01", 1UL), {kString}},
        {KvsType(), {}},
    };
    for (const auto& row : rows) {
        for (std::size_t g = 0; g < getters.size(); ++g) {
            SCOPED_TRACE(std::string(getters[g].first) + " on " +
                         KvsType::Impl::getKvsTypeAsString(row.value.GetType()));
            const bool accepted =
                std::find(row.accepted.begin(), row.accepted.end(), static_cast<Getter>(g)) != row.accepted.end();
            // Taken before the call so that the check after it covers both outcomes: neither a
            // successful read nor a refused one may change the status.
            const Status before = row.value.GetStatus();
            if (accepted) {
                EXPECT_NO_THROW(getters[g].second(row.value));
            } else {
                EXPECT_THROW(getters[g].second(row.value), ExceptionLogicError);
            }
            EXPECT_EQ(row.value.GetStatus(), before);
        }
        // Acceptance by GetSInt, and by GetUInt below, doubles as the expected answer for the two
        // integer predicates, so they cannot drift away from the getters.
        EXPECT_EQ(row.value.IsSignedInteger(),
                  std::find(row.accepted.begin(), row.accepted.end(), kSInt) != row.accepted.end());
        EXPECT_EQ(row.value.IsUnsignedInteger(),
                  std::find(row.accepted.begin(), row.accepted.end(), kUInt) != row.accepted.end());
    }
}

TEST(KvsType, GettersConvertWithoutRangeChecks)
{
    EXPECT_EQ(KvsType(-5).GetSInt64(), -5);
    EXPECT_EQ(KvsType((1L << 32) + 1).GetSInt(), 1);
    EXPECT_EQ(KvsType(std::numeric_limits<unsigned long>::max()).GetUInt(), 0xFFFFFFFFU);
    EXPECT_EQ(KvsType(std::numeric_limits<unsigned long>::max()).GetUInt64(),
              std::numeric_limits<unsigned long>::max());
    EXPECT_EQ(KvsType(std::numeric_limits<long>::min()).GetSInt64(), std::numeric_limits<long>::min());
    EXPECT_EQ(KvsType(static_cast<signed char>(-128)).GetSInt64(), -128);
    // Reading a float as a double converts the result only; the stored type stays float.
    KvsType f(1.5F);
    EXPECT_EQ(f.GetDouble(), 1.5);
    EXPECT_EQ(f.GetType(), Type::kFloat);
    EXPECT_EQ(KvsType(2.0).GetFloat(), 2.0F);
    // The expected value is the widened float, not the literal 0.1, because 0.1F was already
    // rounded to float precision and widening does not bring the lost digits back.
    EXPECT_EQ(KvsType(0.1F).GetDouble(), static_cast<double>(0.1F));
    // The explicit length carries the text past its embedded null; both the constructor and the
    // getter must keep all three characters.
    EXPECT_EQ(KvsType(std::string("a\0b", 3)).GetString(), std::string("a\0b", 3));
}

TEST(KvsType, GetterFailureTextNamesKeyTypeAndStatus)
{
    // Must exist before the failing getter runs, so that the warning it logs can be looked up
    // afterwards.
    kvstore_test::Log_capture log;
    KvsType value(7U);
    value.SetKey("k");
    try {
        (void)value.GetSInt();
        FAIL() << "no exception";
    } catch (const ExceptionLogicError& e) {
        const std::string text = e.what();
        const std::string file = "kvs_type_impl.cpp : ";
        const std::string rest =
            " : GetIntImpl() : key=k :  type=uint32 : status=Status::kSuccess incorrect cast requested.";
        const auto at_file = text.find(file);
        // The positions found here feed the substr arithmetic below, so a miss has to end the test
        // at once.
        ASSERT_NE(at_file, std::string::npos) << text;
        const auto line_end = text.find(' ', at_file + file.size());
        ASSERT_NE(line_end, std::string::npos) << text;
        // Cuts out the source line number between the file name and the next space. With
        // "kvs_type_impl.cpp : 120 : GetIntImpl()" this is "120". Only its being all digits is
        // checked, so moving code in that file does not break the test.
        const std::string line = text.substr(at_file + file.size(), line_end - at_file - file.size());
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << text;
        EXPECT_EQ(text.substr(line_end), rest);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, text));
    }
    // The value is a uint32, so every getter outside the unsigned family fails on it. The two
    // unsigned getters need a signed value to fail on.
    const std::vector<std::pair<std::function<void()>, std::string>> names{
        {[&] { (void)value.GetSInt64(); }, "GetInt64Impl"},
        {[&] { (void)KvsType(1).GetUInt(); }, "GetUIntImpl"},
        {[&] { (void)KvsType(1).GetUInt64(); }, "GetUInt64Impl"},
        {[&] { (void)value.GetFloat(); }, "GetFloatImpl"},
        {[&] { (void)value.GetDouble(); }, "GetDoubleImpl"},
        {[&] { (void)value.GetBool(); }, "GetBoolImpl"},
        {[&] { (void)value.GetString(); }, "GetStringImpl"},
        {[&] { (void)value.GetBinaryArray(); }, "GetBinaryImpl"},
    };
    for (const auto& [call, name] : names) {
        try {
            call();
            ADD_FAILURE() << name << ": no exception";
        } catch (const ExceptionLogicError& e) {
            // The separators around the name make the match exact, so GetIntImpl could not pass
            // for GetInt64Impl.
            EXPECT_NE(std::string(e.what()).find(" : " + name + "() : key="), std::string::npos) << e.what();
        }
    }
}

TEST(KvsType, BinaryValues)
{
    const unsigned char bytes[] = {0x01, 0xAB};
    KvsType value(bytes, 2UL);
    // Binary read as a string comes out as lower-case hex, two digits for each byte, so 0x01 keeps
    // its leading zero.
    EXPECT_EQ(value.GetString(), "01ab");
    unsigned char out[2] = {};
    value.GetBinary(out, 2);
    EXPECT_EQ(std::memcmp(out, bytes, 2), 0);
    EXPECT_EQ(value.GetBinaryArray(), (std::vector<std::uint8_t>{0x01, 0xAB}));

    // The requested length must equal the stored one exactly: with two bytes stored, 3 and 1 are
    // both refused. A null target and a size of 0 have messages of their own, and a value of
    // another type fails as a wrong cast.
    const std::vector<std::pair<std::function<void()>, std::string>> failures{
        {[&] { value.GetBinary(out, 3); }, " stored length and requested length do not match"},
        {[&] { value.GetBinary(out, 1); }, " stored length and requested length do not match"},
        {[&] { value.GetBinary(nullptr, 2); }, " target ptr is a nullptr"},
        {[&] { value.GetBinary(out, 0); }, " requested size is 0"},
        {[&] { KvsType(nullptr, 0UL).GetBinaryArray(); }, " target ptr is a nullptr"},
        {[&] { KvsType(1).GetBinary(out, 1); }, " incorrect cast requested."},
    };
    for (const auto& [call, ending] : failures) {
        try {
            call();
            ADD_FAILURE() << ending << ": no exception";
        } catch (const ExceptionLogicError& e) {
            const std::string text = e.what();
            // Without this guard a text shorter than the ending would make the unsigned
            // subtraction below wrap around.
            ASSERT_GE(text.size(), ending.size());
            EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
        }
    }

    // Empty binary is still one item and reads as an empty string, although GetBinaryArray on such
    // a value throws, as the table above shows.
    KvsType empty(nullptr, 0UL);
    EXPECT_EQ(empty.GetType(), Type::kBinary);
    EXPECT_EQ(empty.GetString(), "");
    EXPECT_EQ(empty.GetNumberOfArrayItems(), 1U);
}

TEST(KvsType, StoreBinaryArrayDetachesFromCopies)
{
    KvsType value(5);
    value.SetKey("k");
    KvsType copy = value;
    const unsigned char bytes[] = {0xFF};
    // Gives this handle new state instead of writing into the shared one. That is why its key is
    // gone while the copy still holds the sint32 and "k"; SetKey and AddArrayItem, by contrast,
    // are seen by every copy.
    value.StoreBinaryArray(bytes, 1);
    EXPECT_EQ(value.GetType(), Type::kBinary);
    EXPECT_EQ(value.GetKey(), "");
    EXPECT_EQ(value.GetString(), "ff");
    EXPECT_EQ(copy.GetType(), Type::kSInt32);
    EXPECT_EQ(copy.GetKey(), "k");
}

TEST(KvsType, ArraysKeepTheirTypeAndIterateWidened)
{
    KvsType value(3);
    value.AddArrayItem(KvsType(4));
    // A narrower integer of the same family is accepted, and the array keeps the sint32 type of
    // its first item.
    value.AddArrayItem(KvsType(static_cast<signed char>(-1)));
    EXPECT_EQ(value.GetType(), Type::kSInt32);
    EXPECT_TRUE(value.IsArray());
    EXPECT_EQ(value.GetNumberOfArrayItems(), 3U);
    // The plain getter reads the front item and does not depend on the cursor.
    EXPECT_EQ(value.GetSInt(), 3);
    value.ResetArrayItemGetter();
    std::vector<long> seen;
    for (int i = 0; i < 3; ++i) {
        KvsType item = value.GetNextArrayItem();
        // Items are stored as 64-bit words without their original width, so each comes back as
        // sint64, even the -1 that was added as a signed char.
        EXPECT_EQ(item.GetType(), Type::kSInt64);
        EXPECT_EQ(item.GetKey(), "");
        EXPECT_EQ(item.GetStatus(), Status::kSuccess);
        seen.push_back(item.GetSInt64());
    }
    EXPECT_EQ(seen, (std::vector<long>{3, 4, -1}));

    struct Family {
        KvsType first;
        KvsType second;
        Type item_type;
    };
    const std::vector<Family> families{
        {KvsType(1.5F), KvsType(2.5), Type::kDouble},
        {KvsType(static_cast<unsigned char>(1)), KvsType(9UL), Type::kUInt64},
        {KvsType(true), KvsType(false), Type::kBool},
        {KvsType("a"), KvsType("b"), Type::kString},
    };
    // Copying the row gives handles that can be modified, yet they still share state with the
    // table. This works because each row is visited once.
    for (auto family : families) {
        family.first.AddArrayItem(family.second);
        family.first.ResetArrayItemGetter();
        (void)family.first.GetNextArrayItem();
        // The first item has been skipped, so this is the one added later. In the first row the
        // array starts as float, and the item comes back as double.
        EXPECT_EQ(family.first.GetNextArrayItem().GetType(), family.item_type);
    }
}

TEST(KvsType, AddArrayItemRefusesOtherKindsAndLeavesValue)
{
    struct Refusal {
        KvsType target;
        KvsType item;
        std::string text;
    };
    // The type named in the message is that of the refused item, not of the target: offering 4U to
    // a sint32 value reports uint64_t. Binary values and objects are turned away with a different
    // text.
    const std::vector<Refusal> refusals{
        {KvsType(3), KvsType(4U), "KvsTypeInternalType::Add(uint64_t) - Internal type error."},
        {KvsType(3U), KvsType(4), "KvsTypeInternalType::Add(int64_t) - Internal type error."},
        {KvsType(3), KvsType(1.0), "KvsTypeInternalType::Add(double) - Internal type error."},
        {KvsType(1.0), KvsType(true), "KvsTypeInternalType::Add(bool) - Internal type error."},
        {KvsType(true), KvsType("s"), "KvsTypeInternalType::Add(string) - Internal type error."},
        {KvsType(3), KvsType("\x01", 1UL), "void KvsType::Impl::AddArrayItem(const KvsType& kvs): not supported type"},
        {KvsType(3), KvsType(), "void KvsType::Impl::AddArrayItem(const KvsType& kvs): not supported type"},
    };
    for (auto r : refusals) {
        SCOPED_TRACE(r.text);
        try {
            r.target.AddArrayItem(r.item);
            ADD_FAILURE() << "no exception";
        } catch (const ExceptionLogicError& e) {
            EXPECT_EQ(std::string(e.what()), r.text);
        }
        // The kind is checked before anything is stored, so a refused item leaves the count at 1.
        EXPECT_EQ(r.target.GetNumberOfArrayItems(), 1U);
    }
}

TEST(KvsType, ObjectsCollectKeyedMembersAndBecomeFound)
{
    KvsType object;
    KvsType member(5);
    member.SetKey("m");
    object.AddArrayItem(member);
    // The first member moves the object from not found to success.
    EXPECT_EQ(object.GetStatus(), Status::kSuccess);
    EXPECT_EQ(object.GetType(), Type::kObject);
    // Binary is refused as an item of a scalar array but is welcome as an object member, where the
    // types may be mixed.
    KvsType second("\x01", 1UL);
    second.SetKey("b");
    object.AddArrayItem(second);
    object.ResetArrayItemGetter();
    KvsType first = object.GetNextArrayItem();
    EXPECT_EQ(first.GetKey(), "m");
    // Members keep their own type and key; the widening seen with scalar arrays does not apply
    // here.
    EXPECT_EQ(first.GetSInt(), 5);
    // Members are shared, not copied.
    member.SetKey("renamed");
    EXPECT_EQ(first.GetKey(), "renamed");
    EXPECT_EQ(object.GetNextArrayItem().GetType(), Type::kBinary);
}

TEST(KvsType, NextItemWithoutItemsOrPastTheEndFails)
{
    try {
        // A value that never received an item has no kind to iterate, so it reports a wrong type
        // instead of running out of items.
        KvsType().GetNextArrayItem();
        FAIL() << "no exception";
    } catch (const ExceptionLogicError& e) {
        EXPECT_STREQ(e.what(), "getKvsTypeNext() wrong type asked");
    }
    KvsType value(1);
    (void)value.GetNextArrayItem();
    // The only item was taken by the call above. The failed call does not spoil the value: after a
    // reset the same item can be read again.
    EXPECT_THROW(value.GetNextArrayItem(), ExceptionLogicError);
    value.ResetArrayItemGetter();
    EXPECT_EQ(value.GetNextArrayItem().GetSInt(), 1);
}

TEST(KvsType, CopiesShareMovesTransfer)
{
    KvsType value(1);
    // Copied before the changes below, so finding them in the copy proves shared state and not a
    // later snapshot.
    KvsType copy = value;
    value.SetKey("k");
    value.AddArrayItem(KvsType(2));
    value.SetStatus(Status::kGeneralError);
    EXPECT_EQ(copy.GetKey(), "k");
    EXPECT_EQ(copy.GetNumberOfArrayItems(), 2U);
    EXPECT_EQ(copy.GetStatus(), Status::kGeneralError);

    // Moving takes the state away from the source. After that GetKey and IsArray answer with
    // defaults, GetType throws, and assigning a new value makes the handle usable again.
    KvsType moved = std::move(value);
    EXPECT_EQ(moved.GetKey(), "k");
    EXPECT_FALSE(value.has_impl()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(value.GetKey(), ""); // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(value.IsArray()); // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(value.GetType(), ExceptionLogicError); // NOLINT(bugprone-use-after-move)
    value = KvsType(3); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(value.GetSInt(), 3);
}

TEST(KvsType, Equality)
{
    // The helpers take the value by copy, but a copy shares state. They are therefore given
    // temporaries; passing a named value would change it for the caller too.
    auto keyed = [](KvsType v, const char* key) {
        v.SetKey(key);
        return v;
    };
    auto versioned = [](KvsType v, std::uint16_t version) {
        v.impl().SetVersionImpl(version);
        return v;
    };
    auto with_status = [](KvsType v, Status status) {
        v.SetStatus(status);
        return v;
    };
    auto array = [](std::vector<int> items) {
        // The first element fixes the array's type, so the list must not be empty; at(0) throws if
        // it is.
        KvsType v(items.at(0));
        for (std::size_t i = 1; i < items.size(); ++i) {
            v.AddArrayItem(KvsType(items[i]));
        }
        return v;
    };
    // The same NaN on both sides has identical bits, yet the values must differ, so equality
    // follows floating-point rules and not the stored words.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        KvsType a;
        KvsType b;
        bool equal;
    };
    // Two values that are both not found are equal even when one is an object and the other a
    // sint32. Once found, the type counts, so 1.0F and 1.0 differ. The version counts as well, but
    // the key does not.
    const std::vector<Case> cases{
        {"keys ignored", keyed(KvsType(1), "a"), keyed(KvsType(1), "b"), true},
        {"versions differ", versioned(KvsType(1), 1), KvsType(1), false},
        {"not found vs success", KvsType(), KvsType(1), false},
        {"both not found", KvsType(), with_status(KvsType(1), Status::kNotFound), true},
        {"float vs double", KvsType(1.0F), KvsType(1.0), false},
        {"NaN", KvsType(nan), KvsType(nan), false},
        {"sint32 low bits", KvsType(5), KvsType(5), true},
        {"uint64", KvsType(9UL), KvsType(8UL), false},
        {"strings with length", KvsType(std::string("a\0", 2)), KvsType("a"), false},
        {"binary", KvsType("\x01\x02", 2UL), KvsType("\x01\x02", 2UL), true},
        {"binary differs", KvsType("\x01\x02", 2UL), KvsType("\x01\x03", 2UL), false},
        {"arrays", array({1, 2, 3}), array({1, 2, 3}), true},
        {"arrays differ", array({1, 2, 3}), array({1, 2, 4}), false},
        {"array vs scalar", array({1, 2}), KvsType(1), false},
        {"bool", KvsType(true), KvsType(false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked on its own so that != stays the exact opposite of ==, also in the NaN row.
        EXPECT_EQ(c.a != c.b, !c.equal);
    }

    KvsType object_a;
    KvsType object_b;
    object_a.AddArrayItem(keyed(KvsType(1), "x"));
    object_b.AddArrayItem(keyed(KvsType(1), "y"));
    // Ignoring keys extends to members: "x" and "y" hold the same number, so the objects match
    // until one gains a second member.
    EXPECT_TRUE(object_a == object_b);
    object_b.AddArrayItem(KvsType(2));
    EXPECT_FALSE(object_a == object_b);

    // Reading an empty binary value fails.
    EXPECT_THROW((void)(KvsType(nullptr, 0UL) == KvsType(nullptr, 0UL)), ExceptionLogicError);

    // Comparing arrays leaves both cursors after their last items.
    KvsType left = array({1, 2});
    KvsType right = array({1, 2});
    EXPECT_TRUE(left == right);
    // Both sides were read to the end by the comparison, so a caller has to reset the getter
    // before iterating either of them.
    EXPECT_THROW(left.GetNextArrayItem(), ExceptionLogicError);
    EXPECT_THROW(right.GetNextArrayItem(), ExceptionLogicError);
}

TEST(KvsType, ChecksumIsCrc32OfItemsTypeAndKey)
{
    KvsType flag(true);
    flag.SetKey("a");
    // Shows the order of the input: the item bytes first, then one byte for the type, then the
    // key. A bool takes a single byte, and the key "a" adds 0x61.
    EXPECT_EQ(flag.impl().calculateChecksum(), crc32_of({0x01, 0x0D, 0x61}));
    // With no items and no key, only the type byte is left.
    EXPECT_EQ(KvsType().impl().calculateChecksum(), crc32_of({0x0E}));

    KvsType number(-2L);
    number.AddArrayItem(KvsType(1));
    number.SetKey("k");
    // Each integer fills eight bytes, lowest first: -2 is FE and seven FF, 1 is 01 and seven
    // zeros. The type byte follows once after all items, not once for each.
    EXPECT_EQ(number.impl().calculateChecksum(),
              crc32_of({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x06, 'k'}));

    KvsType real(1.0);
    // The bits of 1.0 are 0x3FF0000000000000, so F0 and 3F come last when the lowest byte goes
    // first.
    EXPECT_EQ(real.impl().calculateChecksum(), crc32_of({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x02}));

    KvsType text("ab");
    text.SetKey("c");
    EXPECT_EQ(text.impl().calculateChecksum(), crc32_of({'a', 'b', 0x0B, 'c'}));

    // Members are not fed.
    KvsType object;
    object.AddArrayItem(KvsType(1));
    // An object with a member gives the same checksum as the empty one above.
    EXPECT_EQ(object.impl().calculateChecksum(), crc32_of({0x0E}));

    // calculateChecksum only returns its result, so after the calls above the stored field is
    // still 0; updateChecksum is what writes it.
    EXPECT_EQ(flag.impl().GetChecksumImpl(), 0U);
    flag.impl().updateChecksum();
    EXPECT_EQ(flag.impl().GetChecksumImpl(), crc32_of({0x01, 0x0D, 0x61}));
}

TEST(KvsType, StatusTexts)
{
    EXPECT_EQ(KvsType::Impl::GetStatusAsString(Status::kSuccess), "Status::kSuccess");
    EXPECT_EQ(KvsType::Impl::GetStatusAsString(Status::kNotFound), "Status::kNotFound");
    EXPECT_EQ(KvsType::Impl::GetStatusAsString(Status::kCheckSumError), "Status::kCheckSumError");
    EXPECT_EQ(KvsType::Impl::GetStatusAsString(Status::kGeneralError), "Status::kGeneralError");
}

// Handles of one value copied and dropped on two threads at once: the count
// of handles is shared and atomic, so the value goes once, with its last
// handle, and stays whole until then.
TEST(KvsTypeHandles, CopiedAndDroppedOnTwoThreadsTheValueGoesOnceWithTheLast)
{
    // Kept behind a unique_ptr so that this one handle can later be given to another thread and
    // destroyed there at a known moment.
    auto value = std::make_unique<KvsType>("shared");
    value->SetKey("k");
    const int rounds = nx::testing::rounds(20000, 500000);
    auto copy_and_drop = [&value, rounds] {
        for (int i = 0; i < rounds; ++i) {
            // Copying adds a handle, the move passes it on without adding another, and the end of
            // the scope drops it, so each round leaves the count as it found it.
            KvsType copy = *value;
            KvsType moved = std::move(copy);
            (void)moved;
        }
    };
    std::thread other(copy_and_drop);
    // Running the same loop here while the other thread is busy makes both work on the count at
    // once.
    copy_and_drop();
    // The lambda refers to the local value, and a thread that is still joinable must not be
    // destroyed, so the join has to come before the reads and the end of the test.
    other.join();
    EXPECT_EQ(value->GetKey(), "k");
    EXPECT_EQ(value->GetString(), "shared");
    // The last handle but one goes on another thread; the value lives on.
    KvsType last = *value;
    // The init-capture moves ownership into the thread, and mutable is needed to reset it there.
    // Joining at once ensures the drop is complete before the remaining handle is read.
    std::thread([held = std::move(value)]() mutable { held.reset(); }).join();
    EXPECT_EQ(last.GetString(), "shared");
}

} // namespace
} // namespace ara::per
