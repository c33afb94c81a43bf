/*
 * Checks log records in three directions: built in code and exported to bytes or text, read back
 * from bytes, and read from bytes that are cut short or declare too much. The small helpers run
 * one exporter each and expect it to succeed, so the cases that want a refusal drive the exporters
 * themselves. A table of fixed byte and text forms pins the format, and the later cases rely on
 * its layout of a 6-byte header followed by the content.
 */
#include "sfw/util/Log/LogData.h"
#include "sfw/util/Log/LogExportBuffer.h"
#include "sfw/util/Log/LogExportString.h"
#include "sfw/util/Log/LogImportBuffer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Logging::LogData;
using Logging::LogDataBuffer;

// The expectation doesn't stop the caller: if the export is refused, the test is marked failed and
// whatever is in the buffer is still returned.
LogDataBuffer bytesOf(const LogData& record)
{
    LogDataBuffer out;
    Logging::LogExportBuffer exporter(out);
    EXPECT_TRUE(exporter.getLogData(record));
    return out;
}

// withSize puts the content size in brackets after each tag, so {DEF:-2} becomes {DEF[2]:-2}.
std::string textOf(const LogData& record, bool withSize)
{
    std::ostringstream out;
    Logging::LogExportString exporter(out, withSize);
    EXPECT_TRUE(exporter.getLogData(record));
    return out.str();
}

// A container with two children, each 6 header bytes plus 2 content bytes, which gives the
// container a content size of 2 * (6 + 2) = 16.
LogData sample()
{
    LogData root("ABC");
    root.add(LogData("DEF", static_cast<int16_t>(-2)));
    root.add(LogData("GHI", std::string("xy"), LogData::logDataStringCodingUtf8));
    return root;
}

// One record with both of its expected forms; the text is the one without sizes. The record comes
// from a function, so it is built when the test runs and not during static initialization. For
// byte order, compare 258 = 0x0102, stored as 01 02, with 1.0f = 0x3F800000, stored as 00 00 80
// 3F.
struct Golden {
    const char* name;
    LogData (*make)();
    LogDataBuffer bytes;
    const char* text;
};

// The byte form: 6 header bytes (tag, format, little-endian content size),
// integers most significant byte first, floats least significant first.
const Golden kGolden[] = {
    {"empty container", [] { return LogData("TAG"); }, {'T', 'A', 'G', 1, 0, 0}, "{TAG}"},
    {"uint16 258", [] { return LogData("U16", static_cast<uint16_t>(258)); }, {'U', '1', '6', 7, 2, 0, 0x01, 0x02}, "{U16:258}"},
    {"float 1.0", [] { return LogData("FLT", 1.0f); }, {'F', 'L', 'T', 13, 4, 0, 0x00, 0x00, 0x80, 0x3F}, "{FLT:1}"},
    {"double -0.5", [] { return LogData("DBL", -0.5); }, {'D', 'B', 'L', 14, 8, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF}, "{DBL:-0.5}"},
    {"int8 -1", [] { return LogData("I8 ", static_cast<int8_t>(-1)); }, {'I', '8', ' ', 6, 1, 0, 0xFF}, "{I8 :-1}"},
    {"uint8 255", [] { return LogData("U8 ", static_cast<uint8_t>(255)); }, {'U', '8', ' ', 5, 1, 0, 0xFF}, "{U8 :255}"},
    {"bool true", [] { return LogData("BOO", true); }, {'B', 'O', 'O', 4, 1, 0, 1}, "{BOO:1}"},
    {"int32 -2", [] { return LogData("I32", static_cast<int32_t>(-2)); }, {'I', '3', '2', 10, 4, 0, 0xFF, 0xFF, 0xFF, 0xFE}, "{I32:-2}"},
    {"uint32 max", [] { return LogData("U32", static_cast<uint32_t>(0xFFFFFFFFu)); }, {'U', '3', '2', 9, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "{U32:4294967295}"},
    {"int64 -3", [] { return LogData("I64", static_cast<int64_t>(-3)); }, {'I', '6', '4', 12, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}, "{I64:-3}"},
    {"uint64 2^40", [] { return LogData("U64", static_cast<uint64_t>(1) << 40); }, {'U', '6', '4', 11, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0}, "{U64:1099511627776}"},
    {"empty text", [] { return LogData("TXT", "", LogData::logDataStringCodingUtf8); }, {'T', 'X', 'T', 2, 0, 0}, "{TXT}"},
    {"nested", sample, {'A', 'B', 'C', 1, 16, 0, 'D', 'E', 'F', 8, 2, 0, 0xFF, 0xFE, 'G', 'H', 'I', 2, 2, 0, 'x', 'y'}, "{ABC{DEF:-2}{GHI:xy}}"},
};

TEST(LogData, GoldenBytesAndTextForms)
{
    for (const Golden& g : kGolden) {
        LogData record = g.make();
        EXPECT_EQ(bytesOf(record), g.bytes) << g.name;
        EXPECT_EQ(textOf(record, false), g.text) << g.name;
    }
    EXPECT_EQ(textOf(sample(), true), "{ABC[16]{DEF[2]:-2}{GHI[2]:xy}}");
}

TEST(LogData, ContentSizes)
{
    // A record's own header isn't part of its content size, so an empty container has 0.
    EXPECT_EQ(LogData("TAG").getContentSize(), 0);
    LogData two("TWO");
    two.add(LogData("A  ", static_cast<uint8_t>(1)));
    two.add(LogData("B  ", static_cast<uint8_t>(2)));
    // The children's headers do count: 2 * (6 + 1) = 14.
    EXPECT_EQ(two.getContentSize(), 14);

    // A record added to a value record is kept but neither counted nor
    // exported.
    LogData value("VAL", static_cast<uint8_t>(9));
    value.add(LogData("XXX", static_cast<uint8_t>(1)));
    EXPECT_EQ(value.records().size(), 1u);
    EXPECT_EQ(value.getContentSize(), 1);
    EXPECT_EQ(bytesOf(value), (LogDataBuffer{'V', 'A', 'L', 5, 1, 0, 9}));
}

// Compares tag, format and content bytes, and goes down into the children of containers only,
// because records held by a value record are not exported and can't come back from bytes. The tag
// is taken as exactly three characters, so it needs no terminating zero.
void expectSameTree(const LogData& a, const LogData& b)
{
    EXPECT_EQ(std::string(a.head().id, 3), std::string(b.head().id, 3));
    EXPECT_EQ(a.head().log_data_format, b.head().log_data_format);
    EXPECT_EQ(a.bytes(), b.bytes());
    const bool container = a.head().log_data_format == Logging::Container;
    if (!container) {
        return;
    }
    // Has to be fatal: the loop below indexes b by a's count.
    ASSERT_EQ(a.records().size(), b.records().size());
    for (size_t i = 0; i < a.records().size(); ++i) {
        expectSameTree(a.records()[i], b.records()[i]);
    }
}

TEST(LogData, ByteFormRoundTrip)
{
    LogData root("ROT");
    root.add(sample());
    root.add(LogData("EMP"));
    root.add(LogData("DBL", 3.25));
    root.add(LogData("I64", static_cast<int64_t>(-1234567890123)));
    const LogDataBuffer bytes = bytesOf(root);
    // The braces matter here: with parentheses this line would declare a function taking a
    // parameter named bytes.
    LogData back{Logging::LogImportBuffer(bytes)};
    expectSameTree(root, back);
    // Exporting the tree that was read must also give the same bytes, which covers the sizes in
    // the nested headers.
    EXPECT_EQ(bytesOf(back), bytes);
}

// The size field has 16 bits, so 0xFFFF = 65535 is the largest content; 0x10000 is one byte too
// many and would wrap to 0 if it were cut to the field.
TEST(LogData, OverSixtyFourKibibytesIsRefusedNotTruncated)
{
    const std::string big(0x10000, 'a');
    LogData tooBig("BIG", big, LogData::logDataStringCodingUtf8);
    // Starts with a marker byte, so the check below shows that a refused export leaves the buffer
    // as it was.
    LogDataBuffer out{0x55};
    Logging::LogExportBuffer exporter(out);
    EXPECT_FALSE(exporter.getLogData(tooBig));
    EXPECT_EQ(out, LogDataBuffer{0x55});

    // Nested: each part fits, the container does not.
    LogData tree("TRE");
    // The two texts alone add up to 0x10000 bytes, and their headers bring the container to 65548.
    tree.add(LogData("P1 ", std::string(0x8000, 'b'), LogData::logDataStringCodingUtf8));
    tree.add(LogData("P2 ", std::string(0x8000, 'c'), LogData::logDataStringCodingUtf8));
    std::ostringstream text;
    Logging::LogExportString textExporter(text, true);
    EXPECT_FALSE(textExporter.getLogData(tree));
    EXPECT_EQ(text.str(), "");

    // The limit applies to the content without the header, so the whole export may be 65541 bytes
    // long.
    LogData largest("MAX", std::string(0xFFFF, 'd'), LogData::logDataStringCodingUtf8);
    EXPECT_EQ(bytesOf(largest).size(), 6u + 0xFFFF);
}

TEST(LogData, MalformedBytesNeverReadPastTheBuffer)
{
    // Declares 10 bytes of content, holds 2.
    const LogDataBuffer shortValue{'S', 'H', 'O', 9, 10, 0, 1, 2};
    LogData value{Logging::LogImportBuffer(shortValue)};
    // The two bytes that are present are dropped too; a short value is not kept in part.
    EXPECT_TRUE(value.bytes().empty());

    // A container that declares more than the buffer holds.
    const LogDataBuffer overrun{'C', 'O', 'N', 1, 30, 0, 'A', 'A', 'A', 5, 1, 0, 7};
    LogData empty{Logging::LogImportBuffer(overrun)};
    EXPECT_TRUE(empty.records().empty());

    // The second nested record declares more than its container has left;
    // in the last one even its header is cut.
    const LogDataBuffer nested{'C', 'O', 'N', 1, 14, 0, 'A', 'A', 'A', 5, 1, 0, 7, 'B', 'B', 'B', 5, 9, 0, 1};
    const LogDataBuffer cutHeader{'C', 'O', 'N', 1, 10, 0, 'A', 'A', 'A', 5, 1, 0, 7, 'B', 'B', 'B'};
    // In both buffers AAA takes 7 bytes of the container. The first then has 7 left, a header and
    // 1 byte where 9 are declared; the second has 3 left, less than a header. The record read
    // before the bad one is kept.
    for (const LogDataBuffer& bytes : {nested, cutHeader}) {
        LogData partial{Logging::LogImportBuffer(bytes)};
        ASSERT_EQ(partial.records().size(), 1u);
        EXPECT_EQ(partial.records()[0].bytes(), LogDataBuffer{7});
    }

    // Fewer bytes than a header.
    const uint8_t three[] = {'X', 'Y', 'Z'};
    LogData stub{Logging::LogImportBuffer(three, sizeof three)};
    // The tag is still taken from the three bytes, while the format, which they don't reach, stays
    // Undefined.
    EXPECT_EQ(std::string(stub.head().id, 3), "XYZ");
    EXPECT_EQ(stub.head().log_data_format, Logging::Undefined);
}

TEST(LogData, TextCodingsConvertToUtf8)
{
    const struct {
        LogData::LogDataStringCoding coding;
        std::string in;
        std::string utf8;
    } cases[] = {
        {LogData::logDataStringCodingUtf8, "\xC3\xA4", "\xC3\xA4"},
        {LogData::logDataStringCodingAscii, "a\xE4z", "a?z"},
        {LogData::logDataStringCodingWindows1252, "\x80\xE4", "\xE2\x82\xAC\xC3\xA4"},  // euro sign, a umlaut
        {LogData::logDataStringCodingWindows1250, "\x8A", "\xC5\xA0"},                  // S caron
        {LogData::logDataStringCodingWindows1251, "\xC0", "\xD0\x90"},                  // Cyrillic A
    };
    // Whatever the input coding, the record holds UTF-8 and its format says so. Lengths may
    // change: the two Windows-1252 bytes become five, three for the euro sign and two for the
    // umlaut. A byte outside ASCII turns into one question mark.
    for (const auto& c : cases) {
        LogData record("TXT", c.in, c.coding);
        EXPECT_EQ(std::string(record.bytes().begin(), record.bytes().end()), c.utf8) << c.coding;
        EXPECT_EQ(record.head().log_data_format, Logging::CharAsUtf8);
    }
}

TEST(LogData, IntegerTextReadsEveryByteAndShortValuesPrintZero)
{
    // Built by reading bytes: an Int16 head with three bytes prints the last two.
    const LogDataBuffer longer{'L', 'N', 'G', 8, 3, 0, 0x12, 0xFF, 0xFE};
    LogData record{Logging::LogImportBuffer(longer)};
    // The last two bytes, 0xFFFE, are -2 as a signed 16-bit number; the leading 0x12 has no
    // effect.
    EXPECT_EQ(textOf(record, false), "{LNG:-2}");
    // Format 9 is the four-byte unsigned integer of the table above. With only two bytes the text
    // is 0, not the 258 that 01 02 would make.
    const LogDataBuffer shorter{'S', 'H', 'T', 9, 2, 0, 0x01, 0x02};
    LogData shortRecord{Logging::LogImportBuffer(shorter)};
    EXPECT_EQ(textOf(shortRecord, false), "{SHT:0}");
}

}  // namespace
