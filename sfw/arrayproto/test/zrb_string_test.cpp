/*
 * The tests drive one string class through its setters and then compare the stored length and
 * bytes. They cover the cut at a maximum that counts the length prefix, refused calls that leave
 * the old content, and copies and moves.
 */
#include "sfw/arrayproto/ZrbString.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Wexa::Zrb::ZrbString;

std::string content(const ZrbString& s)
{
    // For length 0 getData() is null, so the empty text is made without touching the pointer.
    return s.getDataLength() == 0 ? std::string()
                                  : std::string(reinterpret_cast<const char*>(s.getData()), s.getDataLength());
}

TEST(ZrbString, TextCutToTheMaximumWithItsPrefix)
{
    // Kept text plus prefix must fit the maximum: 99 + 1 = 100 and 198 + 2 = 200, while 127 + 1
    // fills 128 exactly. The last row stops at 0x7FFF although 0xFFFF has room for all 40000.
    const struct {
        size_t textLength;
        uint16_t maximum;
        uint16_t kept;
    } cases[] = {{200, 100, 99}, {300, 200, 198}, {5, 2, 1}, {5, 100, 5}, {127, 128, 127}, {40000, 0xFFFF, 0x7FFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textLength);
        ZrbString s;
        s.setDataAndLength(std::string(c.textLength, 'x'), c.maximum);
        EXPECT_EQ(s.getDataLength(), c.kept);
    }
}

TEST(ZrbString, MaximumBelowTwoThrowsAndKeepsTheString)
{
    ZrbString s;
    s.setDataAndLength(std::string("keep"), 10);
    for (uint16_t maximum : {0, 1}) {
        try {
            s.setDataAndLength(std::string("hello"), maximum);
            FAIL() << "no exception";
        } catch (const Poco::InvalidArgumentException& e) {
            EXPECT_EQ(e.message(), "maxLenIncludingArraySize <= 1");
        }
        EXPECT_EQ(content(s), "keep");
    }
}

TEST(ZrbString, NullEmptyCopiesAndRefusedInput)
{
    ZrbString s;
    EXPECT_EQ(s.getData(), nullptr);
    s.setNullString();
    // The null string is one zero byte, unlike the empty string with length 0 and no buffer. The
    // assertion is fatal because the next line reads that byte.
    ASSERT_EQ(s.getDataLength(), 1);
    EXPECT_EQ(s.getData()[0], 0);
    s.setEmptyString();
    EXPECT_EQ(s.getDataLength(), 0);
    EXPECT_EQ(s.getData(), nullptr);

    s.setDataAndLength(std::string("abc"), 10);
    s.setDataAndLength(reinterpret_cast<const uint8_t*>("xyz"), 3);  // same length: copied over
    EXPECT_EQ(content(s), "xyz");
    s.setDataAndLength(nullptr, 3);
    EXPECT_EQ(content(s), "xyz") << "a null source is refused";

    ZrbString copy(s);
    ZrbString assigned;
    assigned = s;
    s.setDataAndLength(std::string("other"), 10);
    EXPECT_EQ(content(copy), "xyz") << "copies own their bytes";
    EXPECT_EQ(content(assigned), "xyz");
    ZrbString moved(std::move(copy));
    EXPECT_EQ(content(moved), "xyz");
    EXPECT_EQ(copy.getDataLength(), 0);
    ZrbString target;
    target.setDataAndLength(std::string("old"), 10);
    target = std::move(moved);
    EXPECT_EQ(content(target), "xyz");
    EXPECT_EQ(moved.getDataLength(), 0);
    assigned.setContent(s);
    EXPECT_EQ(content(assigned), "other");
}

}  // namespace
