/*
 * Checks how a read request becomes a range and a status array, and how a refilled list becomes a
 * changed array. computeArrayRequestData turns a header's start, count, direction and shift into a
 * range over plain indexes or over a list's position ids. The resulting object fills a status
 * array from a list or a held array and sets its header flags. computeChangeArrayData works from a
 * delta context instead and produces either one block or just a full range mark.
 */
#include "sfw/arrayproto/FsgArrayRequestData.h"

#include "nx/testing/array_bus/test_messages.h"
#include "nx/testing/array_bus/text_element.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using zrb_test::ChangedArray;
using zrb_test::GetArray;
using zrb_test::StatusArray;
using zrb_test::TextElement;

ArrayHeader::Ptr request(uint16_t start, uint16_t n, bool backward, bool shift)
{
    ArrayHeader::Ptr h(new ArrayHeader);
    h->setStartElement(start);
    h->setElements(n);
    h->setArrayDirectionIsBackward(backward);
    h->setShift(shift);
    return h;
}

struct SameText : IFsgArrayListElementComparator {
    int compare(const ZRBArrayElement::Ptr& a, const ZRBArrayElement::Ptr& b, int& recordAddress) override
    {
        if (dynamic_cast<const TextElement*>(a.get())->text() == dynamic_cast<const TextElement*>(b.get())->text()) {
            return -1;
        }
        recordAddress = 3;
        return 3;
    }
};

FsgArrayListComplete::Ptr makeList(const std::vector<std::string>& keys)
{
    FsgArrayListComplete::Ptr list(
        new FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr(new FsgArrayListGenericIdGenerator(65535, 1))));
    for (const std::string& key : keys) {
        list->putElement(key, new TextElement(nullptr, 0, 0, key));
    }
    return list;
}

std::vector<uint32_t> positions(ZRBArrayData::Ptr data)
{
    std::vector<uint32_t> out;
    for (auto it = data->getIterator(); it != data->getIteratorEnd(); ++it) {
        out.push_back((*it)->getPos());
    }
    return out;
}

TEST(FsgRequestData, IndexRanges)
{
    // Ends are exclusive, so backward from 3 to the front ends at -1. In the first row 5 elements
    // are asked for but the maximum is 4, giving 3 up to 7; with shift the range begins one
    // further, 4 up to 8. Backward with shift from 0 begins at the last index, 9, and stops before
    // 4. The recomputed start counts rather than the header's, so 40 in a list of 10 gives an
    // empty range.
    const struct {
        uint16_t start;
        int recomputed;
        uint16_t n;
        bool backward, shift;
        int entries, maximum;
        int wantStart, wantEnd, wantElements;
    } cases[] = {
        {3, 3, 5, false, false, 10, 4, 3, 7, 4},
        {3, 3, 5, false, true, 10, 4, 4, 8, 4},
        {3, 3, 5, true, false, 10, 10, 3, -1, 4},
        {0, 0, 5, true, true, 10, 10, 9, 4, 5},
        {8, 8, 5, false, false, 10, 10, 8, 10, 2},
        {0, 0, 5, false, false, 0, 10, 0, 0, 0},
        {4, 40, 5, false, false, 10, 10, 0, 0, 0},  // a start beyond the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wantStart);
        FsgArrayRequestData::Ptr r = FsgArrayRequestData::computeArrayRequestData(
            request(c.start, c.n, c.backward, c.shift), c.entries, c.recomputed, c.maximum);
        EXPECT_EQ(r->getStartOfList(), c.wantStart);
        EXPECT_EQ(r->getEndOfList(), c.wantEnd);
        EXPECT_EQ(r->getNumberOfElements(), c.wantElements);
        EXPECT_TRUE(r->isValid());
    }
    // The third argument is the step, and 2 is refused by an assertion. A negative start only
    // makes the object invalid, while an end of -1 is valid, as the backward row above shows.
    EXPECT_THROW(FsgArrayRequestData(0, 1, 2), Poco::AssertionViolationException);
    EXPECT_FALSE(FsgArrayRequestData(-1, 1, 1).isValid());
}

TEST(FsgRequestData, PositionRangesAndAnswers)
{
    FsgArrayListComplete::Ptr list = makeList({"A", "B", "C", "D", "E"});
    // Starts are now position ids, not indexes. Start 0 means the first entry, with shift the one
    // after it, and backward with shift the last entry, id 5. Counts shrink to what is there: from
    // 4 forward only 4 and 5, from 2 backward only 2 and 1.
    const struct {
        ArrayHeader::Ptr header;
        int start, elements;
    } cases[] = {
        {request(0, 3, false, false), 1, 3},
        {request(0, 3, false, true), 2, 3},
        {request(0, 3, true, true), 5, 3},
        {request(4, 3, false, false), 4, 2},
        {request(2, 9, true, false), 2, 2},
    };
    for (const auto& c : cases) {
        ArrayHeader::Ptr header = c.header;
        SCOPED_TRACE(header->toString());
        FsgArrayRequestData::Ptr r = FsgArrayRequestData::computeArrayRequestData(header, list, 10);
        EXPECT_EQ(r->getStartOfList(), c.start);
        EXPECT_EQ(r->getNumberOfElements(), c.elements);
    }

    Poco::SharedPtr<GetArray> get(new GetArray);
    get->setArrayHeader(request(0, 3, false, true));
    get->getArrayHeader()->setRecordAddress(5);
    get->setAsgId(0x22);
    get->setTransactionId(7);
    Poco::SharedPtr<StatusArray> status(new StatusArray);
    FsgArrayRequestData::Ptr r = FsgArrayRequestData::computeArrayRequestData(get->getArrayHeader(), list, 10);
    // The answer repeats the request's ids, record address and shift. Its two counts differ: 5 is
    // the size of the whole list, while the header's 3 is what this answer carries, starting at 2
    // because of the shift.
    r->setStatusArrayHeaderDataAndFillRequestData(status, get, list);
    EXPECT_EQ(status->getAsgId(), 0x22);
    EXPECT_EQ(status->getTransactionId(), 7);
    EXPECT_EQ(status->getNumberOfElements(), 5);
    EXPECT_EQ(status->getArrayHeader()->getElements(), 3);
    EXPECT_EQ(status->getArrayHeader()->getRecordAddress(), 5);
    EXPECT_TRUE(status->getArrayHeader()->isShift());
    EXPECT_FALSE(status->getArrayHeader()->isIndexSize16BitForStartElements());
    EXPECT_EQ(positions(status->getArrayData()), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(status->getArrayData()->get(0)->getArrayHeader(), status->getArrayHeader()) << "headers are shared";

    Poco::SharedPtr<StatusArray> wide(new StatusArray);
    // A start of 300 does not fit in one byte, so the wide index is switched on; reusing the
    // message with 20 shows that the flag is also switched off again.
    FsgArrayRequestData(300, 0, 1u, 1).setStatusArrayHeaderData(wide, get, list);
    EXPECT_TRUE(wide->getArrayHeader()->isIndexSize16BitForStartElements());
    FsgArrayRequestData(20, 0, 1u, 1).setStatusArrayHeaderData(wide, get, list);
    EXPECT_FALSE(wide->getArrayHeader()->isIndexSize16BitForStartElements());
}

TEST(FsgRequestData, FillFromAHeldArray)
{
    // Held records 10 to 14 sit at indexes 0 to 4, and the ranges below are indexes, not
    // positions.
    IZRBChangedArray::Ptr held(new ChangedArray);
    for (uint32_t pos = 10; pos < 15; ++pos) {
        held->getArrayData()->add(new TextElement(nullptr, pos, 0, ""));
    }
    IZRBStatusArray::Ptr forward(new StatusArray);
    FsgArrayRequestData(1, 4, 1).fillRequestData(forward, held);
    EXPECT_EQ(positions(forward->getArrayData()), (std::vector<uint32_t>{11, 12, 13}));
    IZRBStatusArray::Ptr backward(new StatusArray);
    FsgArrayRequestData(3, -1, -1).fillRequestData(backward, held);
    EXPECT_EQ(positions(backward->getArrayData()), (std::vector<uint32_t>{13, 12, 11, 10}));
    IZRBStatusArray::Ptr shifted(new StatusArray);
    // The last argument is subtracted from the range to find the held index: 102 - 100 = 2 and 103
    // - 100 = 3 pick positions 12 and 13.
    FsgArrayRequestData(102, 104, 1).fillRequestData(shifted, held, 100);
    EXPECT_EQ(positions(shifted->getArrayData()), (std::vector<uint32_t>{12, 13}));
    IZRBStatusArray::Ptr away(new StatusArray);
    FsgArrayRequestData(3, 1, 2u, 1).fillRequestData(away, held);
    EXPECT_EQ(away->getArrayData()->size(), 0) << "a range pointing away from its end copies nothing";
    EXPECT_THROW(FsgArrayRequestData(3, 9, 1).fillRequestData(forward, held), std::out_of_range);
}

TEST(FsgRequestData, TransmissionPositionFlags)
{
    Poco::SharedPtr<StatusArray> status(new StatusArray);
    ArrayHeader::Ptr h = status->getArrayHeader();
    // For the consecutive form the range decides: 3 elements set the flag, an empty range clears
    // it. The arbitrary form is called twice on the same range with only the header altered, so
    // there the header decides: 1 element from start 4 clears the flag, 2 elements set it.
    const FsgArrayRequestData some(0, 3, 1);
    const FsgArrayRequestData none(0, 0, 1);
    h->setShift(true);
    h->setArrayDirectionIsBackward(true);
    some.setTransmissionPosForConsecutiveArray(status);
    EXPECT_TRUE(h->isArrayPositionIsTransmitted());
    none.setTransmissionPosForConsecutiveArray(status);
    EXPECT_FALSE(h->isArrayPositionIsTransmitted());
    h->setShift(false);
    h->setStartElement(4);
    h->setElements(1);
    some.setTransmissionPosForArbitraryArray(status);
    EXPECT_FALSE(h->isArrayPositionIsTransmitted());
    h->setElements(2);
    some.setTransmissionPosForArbitraryArray(status);
    EXPECT_TRUE(h->isArrayPositionIsTransmitted());
    // Cleared by hand, since the call before left it set and the next check could not tell an
    // untouched flag from one newly set.
    h->setArrayPositionIsTransmitted(false);
    some.setTransmissionPosForConsecutiveArrayInterpretedAsArbitrary(status);
    EXPECT_FALSE(h->isArrayPositionIsTransmitted()) << "unchanged";
    h->setStartElement(0);
    some.setTransmissionPosForConsecutiveArrayInterpretedAsArbitrary(status);
    EXPECT_TRUE(h->isArrayPositionIsTransmitted());
}

// The list before and after a rebuild, and the changed array it yields.
struct Rebuild {
    explicit Rebuild(const std::vector<std::string>& before) : list(makeList(before)) {}
    // The steps have to keep this order: the context takes the old content and empties the list,
    // the puts bring in the new one, and only then are the two compared. The result tells whether
    // there is a change to report.
    bool to(const std::vector<std::pair<std::string, std::string>>& after)
    {
        FsgArrayDeltaContext::Ptr context = list->createNewDeltaContext(&comparator);
        for (const auto& [key, text] : after) {
            list->putElement(key, new TextElement(nullptr, 0, 0, text));
        }
        return FsgArrayRequestData::computeChangeArrayData(changed, context, list, true);
    }
    SameText comparator;
    FsgArrayListComplete::Ptr list;
    Poco::SharedPtr<ChangedArray> changed{new ChangedArray};
};

TEST(FsgChangedArray, Blocks)
{
    Rebuild append({"A", "B", "L"});
    ASSERT_TRUE(append.to({{"A", "A"}, {"B", "B"}, {"L", "L"}, {"X", "X"}}));
    ArrayHeader::Ptr h = append.changed->getArrayHeader();
    EXPECT_TRUE(h->isElementsInsertedBlockRequest());
    // An insert block starts at the entry in front of the insertion, id 3, and its closing record
    // carries the id behind it, 0 at the end of the list. That makes two records for one new
    // entry.
    EXPECT_EQ(h->getStartElement(), 3);
    EXPECT_EQ(h->getElements(), 2);
    EXPECT_EQ(positions(append.changed->getArrayData()), (std::vector<uint32_t>{4, 0})) << "X, then the closing record";

    Rebuild removal({"A", "B", "C", "D"});
    ASSERT_TRUE(removal.to({{"A", "A"}, {"D", "D"}}));
    h = removal.changed->getArrayHeader();
    EXPECT_TRUE(h->isElementsDeleteBlockRequest());
    // A delete block starts at the first removed id itself and has no closing record.
    EXPECT_EQ(h->getStartElement(), 2);
    EXPECT_EQ(h->getElements(), 2);
    EXPECT_EQ(positions(removal.changed->getArrayData()), (std::vector<uint32_t>{2, 3}));

    Rebuild change({"A", "B", "C", "D"});
    ASSERT_TRUE(change.to({{"A", "A"}, {"B", "b2"}, {"C", "c2"}, {"D", "D"}}));
    h = change.changed->getArrayHeader();
    EXPECT_TRUE(h->isElementsChangedBlockRequest());
    EXPECT_EQ(h->getRecordAddress(), 3);
    EXPECT_EQ(h->getSerializationRecordAddress(), 15);
    // Changed are 2 and 3. The block starts at the unchanged 1 in front of them and closes with
    // the unchanged 4 behind them, hence three records.
    EXPECT_EQ(h->getStartElement(), 1);
    EXPECT_EQ(h->getElements(), 3);
    EXPECT_EQ(positions(change.changed->getArrayData()), (std::vector<uint32_t>{2, 3, 4}));
}

TEST(FsgChangedArray, FullRangeAndNoChange)
{
    // None of these becomes a single block, so true comes back with a full range mark and no
    // records. The seven removed ids, 1 to 7, are contiguous and still do not form a delete block,
    // unlike the two in the test above.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> after;
    } cases[] = {
        {"two separate inserts", {{"A", "A"}, {"N1", "N1"}, {"B", "B"}, {"C", "C"}, {"N2", "N2"}, {"D", "D"}}},
        {"one added, one removed", {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"N", "N"}}},
        {"seven removed", {{"H", "H"}}},
        {"changed and removed", {{"A", "x"}, {"C", "C"}, {"D", "D"}, {"E", "E"}, {"F", "F"}, {"G", "G"}, {"H", "H"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild rebuild({"A", "B", "C", "D", "E", "F", "G", "H"});
        // With the eight-entry list E to H would be removed as well; four entries leave exactly
        // one addition, N, and one removal, D.
        if (std::string(c.name) == "one added, one removed") {
            rebuild = Rebuild({"A", "B", "C", "D"});
        }
        ASSERT_TRUE(rebuild.to(c.after));
        EXPECT_TRUE(rebuild.changed->getArrayHeader()->isFullRangeUpdate());
        EXPECT_EQ(rebuild.changed->getArrayData()->size(), 0);
    }
    Rebuild same({"A", "B"});
    same.changed->getArrayHeader()->setStartElement(77);
    EXPECT_FALSE(same.to({{"A", "A"}, {"B", "B"}}));
    EXPECT_EQ(same.changed->getArrayHeader()->getStartElement(), 77) << "left as it was";
}

}  // namespace
