/*
 * Pins the wire bytes and in-memory rules of array headers, elements, element lists and message
 * keys. Most tests build a header with the helper below, write it or an element carrying it to hex
 * text, and compare that with a literal; several then read the bytes back. Elements hold a pointer
 * to a header that may be shared, so changing the header also changes what its elements write.
 * Failure is checked in three forms: stream codes, false results and exceptions.
 */
#include "sfw/arrayproto/ArrayHeader.h"
#include "sfw/arrayproto/ZRBArrayData.h"
#include "sfw/arrayproto/ZRBMessageKey.h"

#include "stream_bytes.h"
#include "nx/testing/array_bus/text_element.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Wexa::Zrb;
using Wexa::Zrb::Tools::cByteStream;
using zrb_test::TextElement;
using zrb_test::written;

// The four flags are positional and follow the mode byte from its top bit down: 16-bit index,
// position, backward, shift. A swapped pair still compiles, so check the order in every call.
ArrayHeader::Ptr header(bool index16, bool pos, bool back, bool shift, uint8_t ra, uint16_t start, uint16_t n)
{
    ArrayHeader::Ptr h(new ArrayHeader);
    h->setIndexSize16BitForStartElements(index16);
    h->setArrayPositionIsTransmitted(pos);
    h->setArrayDirectionIsBackward(back);
    h->setShift(shift);
    h->setRecordAddress(ra);
    h->setStartElement(start);
    h->setElements(n);
    return h;
}

TEST(ArrayHeader, GoldenBytesBothWays)
{
    // The first byte is the mode, with the flags in the high half and the record address in the
    // low half. In the first row 1101 and 15 give df; start 300 is 0x012C and travels low byte
    // first as 2c01, then 2 as 0200. With 8-bit indexes, 0x1FF is cut to ff and 0x102 to 02.
    const struct {
        ArrayHeader::Ptr header;
        const char* bytes;
    } cases[] = {
        {header(true, true, false, true, 15, 300, 2), "df2c010200"},
        {header(false, true, false, true, 15, 20, 2), "5f1402"},
        {header(false, false, true, false, 3, 0x1FF, 0x102), "23ff02"},  // 8-bit form keeps the low bytes
        {header(true, false, false, false, 0, 0, 0), "8000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        uint8_t code = 0xFF;
        ArrayHeader::Ptr sent = c.header;
        EXPECT_EQ(written(*sent, &code), c.bytes);
        EXPECT_EQ(code, STREAM_OK);
        std::vector<uint8_t> bytes = zrb_test::unhex(c.bytes);
        cByteStream in(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ArrayHeader read;
        ASSERT_EQ(read.deserializeFromStream(in), STREAM_OK);
        EXPECT_EQ(in.getPosition(), bytes.size());
        EXPECT_EQ(written(read), c.bytes);
        EXPECT_EQ(read.getRecordAddress(), c.header->getRecordAddress());
        // The wire has one record address, so after reading both getters return it.
        EXPECT_EQ(read.getSerializationRecordAddress(), c.header->getRecordAddress());
    }
}

TEST(ArrayHeader, FullRangeUpdate)
{
    ArrayHeader h;
    h.setShift(true);
    h.setArrayPositionIsTransmitted(true);
    // These settings are there to be overwritten: the full-range form below writes mode 80, in
    // which just the 16-bit flag is left, then start 0 and count 0xFFFF. Switching to the 8-bit
    // form gives mode 00, start 0 and count ff.
    h.setRecordAddress(9, 4);
    h.setToFullRangeUpdate(true);
    EXPECT_EQ(written(h), "800000ffff");
    EXPECT_TRUE(h.isFullRangeUpdate());
    EXPECT_EQ(h.getSerializationRecordAddress(), 0);
    h.setToFullRangeUpdate(false);
    EXPECT_EQ(written(h), "0000ff");
    EXPECT_TRUE(h.isFullRangeUpdate());

    // In the 8-bit form a count of 255 is also an ordinary count, so a set shift, a set position
    // flag or a start other than 0 rules out a full range. In the 16-bit form 0xFFFF decides
    // alone.
    EXPECT_FALSE(header(false, false, false, true, 0, 0, 255)->isFullRangeUpdate()) << "shift set";
    EXPECT_FALSE(header(false, true, false, false, 0, 0, 255)->isFullRangeUpdate()) << "positions set";
    EXPECT_FALSE(header(false, false, false, false, 0, 1, 255)->isFullRangeUpdate()) << "start not 0";
    EXPECT_TRUE(header(true, true, true, true, 15, 7, 0xFFFF)->isFullRangeUpdate()) << "16-bit: whatever the flags";
}

TEST(ArrayHeader, RequestKindsExcludeOneAnother)
{
    // shift, backward, position transmitted, record address, elements -> the one kind that holds
    const struct {
        // Record address 15 goes with the block forms of insert and delete and excludes both
        // changed kinds. For example, shift with positions is an inserted block at address 15 but
        // no kind at address 0.
        bool shift, back, pos;
        uint8_t ra;
        uint16_t n;
        int kind;  // index into the predicates below, -1 none
    } cases[] = {
        {false, false, false, 0, 1, 0},  {false, true, false, 3, 1, 0},   {false, false, false, 15, 1, -1},
        {false, false, false, 0, 2, -1}, {false, false, true, 0, 5, 1},   {false, false, true, 15, 5, -1},
        {false, true, true, 0, 5, -1},   {true, false, false, 0, 1, 2},   {true, false, false, 0, 2, -1},
        {true, false, false, 3, 1, -1},  {true, false, true, 15, 9, 3},   {true, false, true, 0, 9, -1},
        {true, true, false, 0, 9, 4},    {true, true, false, 15, 9, -1},  {true, true, true, 15, 9, 5},
        {true, true, true, 0, 9, -1},
    };
    for (const auto& c : cases) {
        // The table lists shift, back, pos while the helper takes pos, back, shift, so the values
        // are passed by name in reverse order.
        ArrayHeader::Ptr h = header(true, c.pos, c.back, c.shift, c.ra, 0, c.n);
        // The order of these calls defines the kind numbers used in the table; a new predicate
        // belongs at the end.
        const bool kinds[] = {h->isElementChangedRequest(),      h->isElementsChangedBlockRequest(),
                              h->isElementInsertedRequest(),     h->isElementsInsertedBlockRequest(),
                              h->isElementsDeleteRangeRequest(), h->isElementsDeleteBlockRequest()};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(kinds[k], k == c.kind) << h->toString() << " kind " << k;
        }
    }
}

TEST(ArrayHeader, ShortStreams)
{
    // 0x80 announces 16-bit numbers, so four more bytes would have to follow. The failed read
    // still consumes the mode byte and keeps its flag in the header, so a caller must not take the
    // header as unchanged after an error.
    uint8_t one[1] = {0x80};
    cByteStream in(one, 1);
    ArrayHeader h;
    EXPECT_EQ(h.deserializeFromStream(in), STREAM_READ_PAST_END) << "mode read, numbers missing";
    EXPECT_EQ(in.getPosition(), 1u);
    EXPECT_TRUE(h.isIndexSize16BitForStartElements());
    EXPECT_EQ(h.deserializeFromStream(in), STREAM_READ_PAST_END) << "nothing left";
    EXPECT_EQ(in.getPosition(), 1u);

    uint8_t two[2] = {};
    cByteStream out(two, 2);
    // The full header needs five bytes and the buffer has two. The result is tested as a bit mask,
    // since other bits may be set with this one.
    EXPECT_NE(header(true, false, false, false, 0, 1, 1)->serializeToStream(out) & STREAM_WRITE_PAST_END, 0);
}

TEST(ArrayHeader, ModeTextsAndEquality)
{
    ArrayHeader::Ptr a = header(false, true, false, true, 7, 3, 4);
    EXPECT_EQ(a->toString(),
              "ArrayHeader: start=3, elements=4, mode=ArrayHeader::cMode: shift=1, direction=0, "
              "posAvailable=1, recordAddress=7");
    ArrayHeader::Ptr b = header(false, true, false, true, 7, 3, 4);
    // The second argument sets just the serialisation record address, which equality ignores.
    b->setRecordAddress(7, 2);
    EXPECT_TRUE(*a == *b) << "the serialisation record address does not travel";
    ArrayHeader::cMode mode;
    EXPECT_EQ(mode.getBufferLength(), 1u) << "the mode alone is one byte";
    b->setStartElement(4);
    EXPECT_FALSE(*a == *b);
    // Same numbers and flags, but the index width is part of the mode and so of equality.
    ArrayHeader::Ptr wide = header(true, true, false, true, 7, 3, 4);
    EXPECT_FALSE(*a == *wide);
}

TEST(ArrayElement, HeaderThenPosition)
{
    ArrayHeader::Ptr shared = header(false, true, false, false, 15, 1, 1);
    TextElement element(shared, 0x01020304, 7, "ab");
    // Header 4f0101, then the position in four bytes, low byte first, then the id 7 in two bytes,
    // and the text as its length 2 and the two characters.
    EXPECT_EQ(written(element), "4f0101" "04030201" "0700" "026162");
    shared->setStartElement(2);
    EXPECT_EQ(written(element), "4f0201" "04030201" "0700" "026162") << "the header is shared";

    std::vector<uint8_t> bytes = zrb_test::unhex("4f0201040302010700026162");
    cByteStream in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The element is built with a null header, yet reading needs one to fill; the element supplies
    // its own.
    TextElement read(nullptr, 0, 0, "");
    ASSERT_EQ(read.deserializeFromStream(in), STREAM_OK);
    EXPECT_EQ(read.getPos(), 0x01020304u);
    EXPECT_EQ(read.id(), 7);
    EXPECT_EQ(read.text(), "ab");
    EXPECT_EQ(read.getArrayHeader()->getStartElement(), 2);

    read.setArrayHeader(nullptr);
    ASSERT_FALSE(read.getArrayHeader().isNull()) << "every element keeps a header";
}

TEST(ArrayData, BoundsAndLimit)
{
    ZRBArrayData data(2);
    ArrayHeader::Ptr h = header(false, false, false, false, 0, 0, 1);
    ZRBArrayElement::Ptr e1(new TextElement(h, 1, 1, "a"));
    ZRBArrayElement::Ptr e2(new TextElement(h, 2, 2, "b"));
    EXPECT_TRUE(data.add(e1));
    EXPECT_TRUE(data.add(e2));
    EXPECT_FALSE(data.add(e1));
    // Index 2 equals the size, so it is already outside: replace changes existing places and does
    // not append.
    EXPECT_FALSE(data.replace(2, e1));
    EXPECT_FALSE(data.replace(-1, e1));
    EXPECT_TRUE(data.replace(1, e1));
    EXPECT_EQ(data.get(1), e1);
    EXPECT_THROW(data.get(2), std::out_of_range);

    ZRBArrayData three(ZRBArrayData::ArrayElementsType{e1, e2, e1}, 2);
    EXPECT_EQ(three.size(), 3) << "the copying constructor takes all";
    three.setHeader(h);
    uint8_t code = 0xFF;
    // The header counts one element, so one record is written although three are held. Without a
    // header, as tested below, all three go out with 11 bytes each, which makes 33 bytes or 66 hex
    // characters.
    EXPECT_EQ(written(three, &code), "000001" "01000000" "0100" "0161");
    EXPECT_EQ(code, STREAM_OK);
    EXPECT_EQ(three.getBufferLength(), 3 * 11u) << "all elements counted";
    three.setHeader(nullptr);
    EXPECT_EQ(written(three).size(), 2 * 33u);

    ZRBArrayData withNull(ZRBArrayData::ArrayElementsType{e1, nullptr}, 5);
    // The record before the hole has already been written when the null element stops the output.
    EXPECT_EQ(written(withNull, &code), "000001010000000100" "0161");
    EXPECT_EQ(code, STREAM_NOT_INITIALIZED) << "a hole in the list fails without throwing";

    ZRBArrayData empty(4);
    EXPECT_THROW(empty.getLast(), std::out_of_range);
    EXPECT_THROW(empty.getFirst(), std::out_of_range);
    ZRBArrayData::ArrayElementsType untouched;
    EXPECT_FALSE(empty.addToList(untouched));
    EXPECT_EQ(empty.toString(), "ZRBArrayData: elements=0, maxElements=4");
    uint8_t none[1];
    cByteStream in(none, 1);
    EXPECT_EQ(empty.deserializeFromStream(in), STREAM_NOT_INITIALIZED);
    EXPECT_EQ(in.getPosition(), 0u);

    IZRBArrayDataList::Ptr part = three.getElements(1, 5);
    // Five elements are asked for from index 1, but the list of three has two left there.
    EXPECT_EQ(part->size(), 2);
    EXPECT_EQ(three.getElements(3, 1)->size(), 0);
    EXPECT_EQ(three.getElements(9, 1)->size(), 0) << "an index beyond the list is cut";
    ZRBArrayData::ArrayElementsType target{e2};
    // Index 0 is the insertion place in the target, so the three elements go in front of e2, which
    // stays last.
    EXPECT_TRUE(three.addToList(0, target));
    EXPECT_EQ(target.size(), 4u);
    EXPECT_EQ(target.back(), e2);
    EXPECT_THROW(ZRBArrayData(IZRBArrayDataList::Ptr()), Poco::NullPointerException);
}

TEST(MessageKey, ComponentsAndOrder)
{
    const ZRBMessageKey low(0x01, 0x22, 0);
    const ZRBMessageKey high(0xFF, 0x22, 1);
    // The first component fills the lowest byte, the second the next and the third starts at bit
    // 16: 1, 0x22 and 0xFF give 0x000122FF.
    EXPECT_EQ(low.intKey(), 0x00002201u);
    EXPECT_EQ(high.intKey(), 0x000122FFu);
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    // Follows from the key values: 0x01 is less than 0x0100.
    EXPECT_TRUE(ZRBMessageKey(1, 0, 0) < ZRBMessageKey(0, 1, 0)) << "the unit before the function";
    EXPECT_EQ(ZRBMessageKey(1, 2, 3).keyComponents.dummy, 0);
}

}  // namespace
