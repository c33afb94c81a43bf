/*
 * Pins down the byte layout, cursor movement and return codes of cByteStream. Streams are laid
 * over local buffers, driven through store and get calls, then compared by hex text, by position
 * or by reading back through a second stream. Most error tests follow one rule: a refused
 * operation returns its code and leaves the cursor where it was. String reads differ, because the
 * cursor stays behind the prefix bytes already consumed. The tests share no buffers or streams, so
 * they can run in any order.
 */
#include "sfw/arrayproto/ByteStream.h"

#include "sfw/arrayproto/ZrbString.h"
#include "stream_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using Wexa::Zrb::Tools::cByteStream;
using zrb_test::hex;

TEST(ByteStream, EncodingsOfFixedSizeValues)
{
    struct Case {
        const char* name;
        // The callable returns the stream's own code, so one loop can check operations with
        // different argument types.
        std::function<uint8_t(cByteStream&)> store;
        const char* bytes;
    };
    const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Byte order is mixed here and must stay so: integers go out low byte first (0x1234 becomes 34
    // 12), while float and double go out high byte first (1.0f becomes 3f 80 00 00). Two halves
    // share one byte, the first stored taking the high 4 bits, so 0xA then 0x5 gives a5. Bits
    // above the low 4 are dropped: 0x1F then 0x10 gives f0.
    const Case cases[] = {
        {"word", [](cByteStream& s) { return s.storeUnsignedWord(0x1234); }, "3412"},
        {"signed word", [](cByteStream& s) { return s.storeSignedWord(-2); }, "feff"},
        {"long", [](cByteStream& s) { return s.storeUnsignedLong(0x12345678); }, "78563412"},
        {"signed long", [](cByteStream& s) { return s.storeSignedLong(-2); }, "feffffff"},
        {"byte", [](cByteStream& s) { return s.storeUnsignedByte(0xAB); }, "ab"},
        {"signed byte", [](cByteStream& s) { return s.storeSignedByte(-1); }, "ff"},
        {"float", [](cByteStream& s) { return s.storeFloat(1.0f); }, "3f800000"},
        {"double", [](cByteStream& s) { return s.storeDouble(1.0); }, "3ff0000000000000"},
        {"6 bytes", [&](cByteStream& s) { return s.store6Bytes(block); }, "010203040506"},
        {"8 bytes", [&](cByteStream& s) { return s.store8Bytes(block); }, "0102030405060708"},
        {"halves", [](cByteStream& s) { return static_cast<uint8_t>(s.storeNibble(0xA) | s.storeNibble(0x5)); }, "a5"},
        {"only the low 4 bits of a half",
         [](cByteStream& s) { return static_cast<uint8_t>(s.storeNibble(0x1F) | s.storeNibble(0x10)); }, "f0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 16> buffer{};
        cByteStream stream(buffer.data(), buffer.size());
        EXPECT_EQ(c.store(stream), STREAM_OK);
        // Two hex digits stand for one byte, so the expected text also gives the expected size:
        // "3412" has 4 digits, hence 2 bytes compared and a cursor at 2.
        EXPECT_EQ(hex(buffer.data(), std::strlen(c.bytes) / 2), c.bytes);
        EXPECT_EQ(stream.getPosition(), std::strlen(c.bytes) / 2);
    }
}

TEST(ByteStream, ReadsBackWhatItWrites)
{
    std::array<uint8_t, 64> buffer{};
    cByteStream out(buffer.data(), buffer.size());
    const uint8_t block[6] = {9, 8, 7, 6, 5, 4};
    // Codes are combined with OR so that one assertion covers the whole run of writes. The reads
    // further down must follow the same order, since the buffer holds no type information.
    uint8_t code = out.storeSignedWord(-12345);
    code |= out.storeSignedLong(-123456789);
    code |= out.storeFloat(-3.25f);
    code |= out.storeDouble(6.02214076e23);
    code |= out.store6Bytes(block);
    code |= out.storeNibble(0x3);
    code |= out.storeNibble(0xC);
    code |= out.storeSignedByte(-7);
    ASSERT_EQ(code, STREAM_OK);

    // The reader's size is the number of bytes written, not the 64 of the buffer. That lets the
    // end of the data be tested exactly.
    cByteStream in(buffer.data(), out.getPosition());
    int16_t word = 0;
    int32_t longValue = 0;
    float single = 0;
    double wide = 0;
    uint8_t got[6] = {};
    uint8_t high = 0;
    uint8_t low = 0;
    int8_t last = 0;
    code = in.getSignedWord(word);
    code |= in.getSignedLong(longValue);
    code |= in.getFloat(single);
    code |= in.getDouble(wide);
    code |= in.get6Bytes(got);
    code |= in.getNibble(high);
    // The values before the halves take 2 + 4 + 4 + 8 + 6 = 24 bytes. The cursor moves to 25 only
    // when the second half has been read, and the last signed byte brings it to 26.
    EXPECT_EQ(in.getPosition(), 24u) << "the first half leaves the cursor";
    code |= in.getNibble(low);
    code |= in.getSignedByte(last);
    ASSERT_EQ(code, STREAM_OK);
    EXPECT_EQ(word, -12345);
    EXPECT_EQ(longValue, -123456789);
    // Exact comparison is right for the floating point values, because storing and reading must
    // preserve them without any rounding.
    EXPECT_EQ(single, -3.25f);
    EXPECT_EQ(wide, 6.02214076e23);
    EXPECT_EQ(std::memcmp(got, block, 6), 0);
    EXPECT_EQ(high, 0x3);
    EXPECT_EQ(low, 0xC);
    EXPECT_EQ(last, -7);
    EXPECT_EQ(in.getPosition(), in.getSize());
    uint8_t more = 0;
    // One read beyond the last byte shows that the limit is the size given to the reader, although
    // the buffer itself continues.
    EXPECT_EQ(in.getUnsignedByte(more), STREAM_READ_PAST_END);
}

TEST(ByteStream, UninitialisedAndZeroSizeStreams)
{
    uint8_t byte = 0;
    uint8_t buffer[1] = {};
    cByteStream none;
    cByteStream nullBuffer(nullptr, 4);
    // A valid pointer with size 0 given to the constructor counts as uninitialised, just like no
    // buffer at all.
    cByteStream zeroSize(buffer, 0);
    for (cByteStream* stream : {&none, &nullBuffer, &zeroSize}) {
        EXPECT_FALSE(stream->isInitialized());
        EXPECT_EQ(stream->getUnsignedByte(byte), STREAM_NOT_INITIALIZED);
        EXPECT_EQ(stream->storeUnsignedByte(1), STREAM_NOT_INITIALIZED);
        EXPECT_EQ(stream->getNibble(byte), STREAM_NOT_INITIALIZED);
        EXPECT_EQ(stream->storeNibble(1), STREAM_NOT_INITIALIZED);
        EXPECT_EQ(stream->storeString(nullptr, 0, 10), STREAM_NOT_INITIALIZED);
        EXPECT_EQ(stream->getLastError(), STREAM_NOT_INITIALIZED);
    }
    // Unlike the constructor, setData accepts a size of 0 with a valid pointer. The stream is then
    // initialised but full, so the codes change from not initialised to past the end, and storing
    // 0 bytes succeeds even from a null pointer.
    zeroSize.setData(buffer, 0);
    EXPECT_TRUE(zeroSize.isInitialized());
    EXPECT_EQ(zeroSize.getUnsignedByte(byte), STREAM_READ_PAST_END);
    EXPECT_EQ(zeroSize.storeUnsignedByte(1), STREAM_WRITE_PAST_END);
    EXPECT_EQ(zeroSize.storeNibble(1), STREAM_WRITE_PAST_END);
    EXPECT_EQ(zeroSize.storeBytePtr(nullptr, 0), STREAM_OK);
    zeroSize.setData(nullptr, 10);
    EXPECT_FALSE(zeroSize.isInitialized());
    // With a null pointer the size of 10 is not kept.
    EXPECT_EQ(zeroSize.getSize(), 0u);
}

TEST(ByteStream, TooFewBytesLeaveTheCursor)
{
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        // Cursor position before the operation. With 8 bytes in the stream, a start of 5 leaves 3,
        // too few for a 4-byte long, and a start of 8 is the very end.
        uint32_t start;
        std::function<uint8_t(cByteStream&)> op;
        uint8_t code;
    };
    const Case cases[] = {
        {"word, one byte left", 7, [](cByteStream& s) { uint16_t v; return s.getUnsignedWord(v); }, STREAM_READ_PAST_END},
        {"long, three left", 5, [](cByteStream& s) { uint32_t v; return s.getUnsignedLong(v); }, STREAM_READ_PAST_END},
        {"signed long, three left", 5, [](cByteStream& s) { int32_t v; return s.getSignedLong(v); }, STREAM_READ_PAST_END},
        {"double, seven left", 1, [](cByteStream& s) { double v; return s.getDouble(v); }, STREAM_READ_PAST_END},
        {"8 bytes, seven left", 1, [](cByteStream& s) { uint8_t v[8]; return s.get8Bytes(v); }, STREAM_READ_PAST_END},
        {"store long, three left", 5, [](cByteStream& s) { return s.storeUnsignedLong(1); }, STREAM_WRITE_PAST_END},
        {"store float, two left", 6, [](cByteStream& s) { return s.storeFloat(1); }, STREAM_WRITE_PAST_END},
        {"store range, three left", 5, [&](cByteStream& s) { return s.storeBytePtr(buffer, 4); }, STREAM_WRITE_PAST_END},
        {"half at the end", 8, [](cByteStream& s) { uint8_t v; return s.getNibble(v); }, STREAM_READ_PAST_END},
        {"store half at the end", 8, [](cByteStream& s) { return s.storeNibble(1); }, STREAM_WRITE_PAST_END},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t copy[8];
        // A fresh copy per case keeps the original as a reference, so a store that wrote part of
        // its value before failing would show up in the final comparison.
        std::memcpy(copy, buffer, 8);
        cByteStream stream(copy, 8);
        // getBytePtr takes its size by reference and may change it, so it gets a local variable
        // instead of the constant from the table.
        uint32_t skip = c.start;
        stream.getBytePtr(skip, false);
        ASSERT_EQ(stream.getPosition(), c.start);
        EXPECT_EQ(c.op(stream), c.code);
        EXPECT_EQ(stream.getLastError(), c.code);
        EXPECT_EQ(stream.getPosition(), c.start);
        EXPECT_EQ(std::memcmp(copy, buffer, 8), 0) << "nothing written";
    }
}

// While one half is outstanding, byte-wise calls must be refused, or they would split the byte
// that the two halves share.
TEST(ByteStream, ByteWiseOperationsFailBetweenTwoHalves)
{
    uint8_t buffer[32] = {};
    const uint8_t block[8] = {};
    // Even a store of 0 bytes is refused, so the pending check comes before any shortcut for empty
    // input. getBytePtr returns a pointer, so its entry turns a null result into the last error to
    // fit the common signature.
    const std::vector<std::function<uint8_t(cByteStream&)>> ops = {
        [](cByteStream& s) { uint8_t v; return s.getUnsignedByte(v); },
        [](cByteStream& s) { uint16_t v; return s.getUnsignedWord(v); },
        [](cByteStream& s) { int32_t v; return s.getSignedLong(v); },
        [](cByteStream& s) { float v; return s.getFloat(v); },
        [](cByteStream& s) { uint8_t v[6]; return s.get6Bytes(v); },
        [](cByteStream& s) { ZrbString v; return s.getString(v, 100); },
        [](cByteStream& s) { uint32_t n = 2; return s.getBytePtr(n, false) == nullptr ? s.getLastError() : 0; },
        [](cByteStream& s) { return s.storeUnsignedByte(1); },
        [](cByteStream& s) { return s.storeUnsignedWord(1); },
        [](cByteStream& s) { return s.storeDouble(1); },
        [&](cByteStream& s) { return s.store8Bytes(block); },
        [&](cByteStream& s) { return s.storeBytePtr(block, 0); },
        [&](cByteStream& s) { return s.storeString(block, 3, 10); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        // The pending half may come from a read or from a write, and either kind blocks both reads
        // and stores.
        for (bool reading : {false, true}) {
            cByteStream stream(buffer, sizeof buffer);
            uint8_t half = 0;
            ASSERT_EQ(reading ? stream.getNibble(half) : stream.storeNibble(0x7), STREAM_OK);
            EXPECT_EQ(ops[i](stream), STREAM_NIBBLE_PENDING);
            EXPECT_EQ(stream.getPosition(), 0u);
            // Finishing the pair after the refusal shows that the failed call did not discard the
            // pending half: the cursor reaches 1, not 0.
            ASSERT_EQ(reading ? stream.getNibble(half) : stream.storeNibble(0x1), STREAM_OK);
            EXPECT_EQ(stream.getPosition(), 1u) << "the pair is still whole";
        }
    }
}

TEST(ByteStream, BytePointerCutsAndSkips)
{
    uint8_t buffer[10] = {};
    cByteStream stream(buffer, sizeof buffer);
    uint32_t size = 100;
    // The size is both input and output: 100 is requested, and the 10 bytes remaining are reported
    // back. With true as second argument the cursor stays, with false it moves past the returned
    // range.
    EXPECT_EQ(stream.getBytePtr(size, true), buffer);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(stream.getPosition(), 0u);
    size = 100;
    EXPECT_EQ(stream.getBytePtr(size, false), buffer);
    EXPECT_EQ(stream.getPosition(), 10u);
    size = 1;
    // At the end there is nothing left to cut down to, so the result is null with size 0 and an
    // error, not an empty range.
    EXPECT_EQ(stream.getBytePtr(size, false), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(stream.getLastError(), STREAM_READ_PAST_END);
    EXPECT_EQ(stream.storeBytePtr(buffer, 0), STREAM_OK) << "0 bytes fit at the end";
}

TEST(ByteStream, StringPrefixes)
{
    struct Case {
        uint16_t length;
        const char* prefix;
    };
    // Lengths up to 127 take one prefix byte. Longer ones take two, high byte first, with the top
    // bit set as a marker: 300 is 0x012C and becomes 81 2c. Fifteen bits remain for the length, so
    // 32767 is the largest. 127 and 128 sit on either side of the switch.
    const Case cases[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8080"}, {300, "812c"}, {32767, "ffff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<uint8_t> content(c.length, 0x61);
        // Two extra bytes leave room for the longer prefix. The 0xEE filling makes an unwritten
        // prefix byte visible, which matters for length 0, whose prefix is itself 00.
        std::vector<uint8_t> buffer(c.length + 2u, 0xEE);
        cByteStream out(buffer.data(), static_cast<uint32_t>(buffer.size()));
        ASSERT_EQ(out.storeString(content.data(), c.length, 0x7FFF), STREAM_OK);
        const size_t prefix = std::strlen(c.prefix) / 2;
        EXPECT_EQ(hex(buffer.data(), prefix), c.prefix);
        EXPECT_EQ(out.getPosition(), prefix + c.length);

        cByteStream in(buffer.data(), out.getPosition());
        ZrbString read;
        ASSERT_EQ(in.getString(read, 0xFFFF), STREAM_OK);
        EXPECT_EQ(read.getDataLength(), c.length);
        EXPECT_EQ(read.getData() == nullptr, c.length == 0);
        EXPECT_EQ(in.getPosition(), out.getPosition());

        cByteStream again(buffer.data(), out.getPosition());
        // The non-null start value proves that getString itself sets the pointer to null for an
        // empty string. It must never reach delete[], and the assertion on the return code leaves
        // the test first if the call fails.
        uint8_t* raw = reinterpret_cast<uint8_t*>(1);
        ASSERT_EQ(again.getString(raw, 0xFFFF), STREAM_OK);
        if (c.length == 0) {
            EXPECT_EQ(raw, nullptr);
        } else {
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(raw[c.length], 0) << "a terminating zero behind the bytes";
            EXPECT_EQ(std::memcmp(raw, content.data(), c.length), 0);
        }
        // The caller owns the array from this overload and must release it with delete[]. For the
        // empty string this is a harmless delete of null.
        delete[] raw;
    }
}

TEST(ByteStream, StringLimitsAndTruncatedStrings)
{
    uint8_t data[40] = {};
    std::array<uint8_t, 40> buffer{};
    cByteStream out(buffer.data(), buffer.size());
    EXPECT_EQ(out.storeString(data, 10, 9), STREAM_STRING_TOO_LONG);
    EXPECT_EQ(out.getPosition(), 0u);
    EXPECT_EQ(out.storeString(data, 40, 100), STREAM_WRITE_PAST_END) << "room for the data, not the prefix";
    // The buffer is also far too small here, so this code shows that the length check comes before
    // the room check. Only then is it harmless that the source has just 40 bytes.
    EXPECT_EQ(out.storeString(data, 0x8000, 0xFFFF), STREAM_STRING_TOO_LONG) << "beyond the 15-bit prefix";
    EXPECT_EQ(out.storeString(nullptr, 3, 10), STREAM_NOT_INITIALIZED) << "no bytes to copy from";
    EXPECT_EQ(out.getPosition(), 0u);
    ASSERT_EQ(out.storeString(data, 10, 10), STREAM_OK);

    cByteStream in(buffer.data(), out.getPosition());
    ZrbString value;
    // The two limits count differently. storeString compares the data alone, so 10 bytes pass a
    // limit of 10, while getString adds the prefix: 1 + 10 = 11 exceeds 10.
    EXPECT_EQ(in.getString(value, 10), STREAM_STRING_TOO_LONG) << "prefix plus data is 11";
    EXPECT_EQ(in.getPosition(), 1u) << "behind the prefix";
    EXPECT_EQ(value.getDataLength(), 0);

    // The expected cursor counts the prefix bytes that could be read. For 8100 both are consumed,
    // and 0x8100 without its top bit is 256.
    const struct {
        const char* bytes;
        uint8_t code;
        uint32_t cursor;
    } broken[] = {
        {"85", STREAM_READ_PAST_END, 1},          // prefix with no data
        {"0561626364", STREAM_READ_PAST_END, 1},  // one byte short
        {"81", STREAM_READ_PAST_END, 1},          // second prefix byte missing
        {"8100", STREAM_READ_PAST_END, 2},        // says 256 bytes, has none
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes = zrb_test::unhex(c.bytes);
        cByteStream s(bytes.data(), static_cast<uint32_t>(bytes.size()));
        uint8_t* raw = nullptr;
        EXPECT_EQ(s.getString(raw, 0xFFFF), c.code);
        EXPECT_EQ(s.getPosition(), c.cursor);
        // A failed read hands out no array, so there is nothing to release here.
        EXPECT_EQ(raw, nullptr);
    }
}

}  // namespace
