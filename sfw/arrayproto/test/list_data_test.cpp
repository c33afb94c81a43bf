/*
 * Tests a list whose elements are identified by position id: lookup, insertion next to a
 * neighbour, replacement, range deletion, sharing of elements and the placeholder of an empty
 * list. Small helpers build lists from ids and read the ids back, so most edits are checked
 * against the whole expected sequence. The randomised test applies the same edits to the list and
 * to a plain vector of ids and compares both after each step.
 */
#include "sfw/arrayproto/ASGArrayListData.h"

#include "nx/testing/array_bus/text_element.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using zrb_test::TextElement;

ZRBArrayElement::Ptr element(uint32_t pos)
{
    return ZRBArrayElement::Ptr(new TextElement(nullptr, pos, static_cast<uint16_t>(pos), "e"));
}

// Filling goes through add(), so a repeated id collapses: {5, 5} gives a list of one element.
IZRBArrayDataList::Ptr list(const std::vector<uint32_t>& positions)
{
    ASGArrayListData::Ptr data(new ASGArrayListData);
    for (uint32_t pos : positions) {
        data->add(element(pos));
    }
    return data;
}

// Walks the iterators instead of calling get(), so each comparison also covers iteration order.
std::vector<uint32_t> positions(ASGArrayListData& data)
{
    std::vector<uint32_t> out;
    for (auto it = data.getIterator(); it != data.getIteratorEnd(); ++it) {
        out.push_back((*it)->getPos());
    }
    return out;
}

// Each test starts with a fresh list holding ids 5, 7 and 9 at indexes 0, 1 and 2.
struct ListData : ::testing::Test {
    ASGArrayListData data{list({5, 7, 9})};
};

TEST_F(ListData, FindsByPositionId)
{
    EXPECT_EQ(data.indexOf(7), 1);
    EXPECT_EQ(data.indexOf(8), ASGArrayListData::INDEX_NOT_FOUND);
    EXPECT_TRUE(data.contains(9));
    // This is a different object with id 9, so the match is made by id and not by pointer.
    EXPECT_EQ(data.indexOf(element(9)), 2);
    EXPECT_THROW(data.indexOf(ZRBArrayElement::Ptr()), Poco::NullPointerException);
    EXPECT_THROW(data.get(3), std::out_of_range);
}

TEST_F(ListData, AddKeepsPositionIdsUnique)
{
    // Id 7 is already present, so add() returns its existing index and the size stays 3.
    EXPECT_EQ(data.add(element(7)), 1);
    EXPECT_EQ(data.size(), 3);
    EXPECT_EQ(data.add(element(11)), 3);
    EXPECT_EQ(data.add(0, element(1)), 0);
    EXPECT_EQ(data.add(99, element(12)), 5) << "an index beyond the end appends";
    EXPECT_EQ(positions(data), (std::vector<uint32_t>{1, 5, 7, 9, 11, 12}));
}

TEST_F(ListData, InsertAfterAPredecessor)
{
    ASGArrayListData front;
    // Predecessor 0 names no element here, yet the empty list accepts the insertion and starts at
    // index 0.
    EXPECT_EQ(front.insertAfter(0, list({1, 2}), 2), 0);
    EXPECT_EQ(positions(front), (std::vector<uint32_t>{1, 2}));

    // The count of 5 is cut to the three elements given. 8 lands at index 2, 7 is a duplicate but
    // still uses up index 3, and 10 lands at index 4, behind 9. Without the advance 10 would end
    // up before 9.
    EXPECT_EQ(data.insertAfter(7, list({8, 7, 10}), 5), 2);
    EXPECT_EQ(positions(data), (std::vector<uint32_t>{5, 7, 8, 9, 10})) << "7 skipped, the index still advances";
    // In a filled list an unknown predecessor inserts nothing.
    EXPECT_EQ(data.insertAfter(6, list({1}), 1), ASGArrayListData::INDEX_NOT_FOUND);
    // A count of 0 inserts nothing but still returns the index behind the predecessor.
    EXPECT_EQ(data.insertAfter(5, list({1, 2}), 0), 1);
    EXPECT_EQ(data.size(), 5);
    EXPECT_THROW(data.insertAfter(5, IZRBArrayDataList::Ptr(), 1), Poco::NullPointerException);
}

TEST_F(ListData, InsertBeforeLandsImmediatelyBeforeItsSuccessor)
{
    // The first field is the successor's position id and the second the expected return value: 9
    // sits at index 2, so the new element takes index 2 and pushes 9 to 3.
    const struct {
        int before;
        int index;
        std::vector<uint32_t> after;
    } cases[] = {
        {9, 2, {5, 7, 1, 9}},
        {7, 1, {5, 1, 7, 9}},
        {5, 0, {1, 5, 7, 9}},
        {8, ASGArrayListData::INDEX_NOT_FOUND, {5, 7, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ASGArrayListData copy(list({5, 7, 9}));
        EXPECT_EQ(copy.insertBefore(c.before, element(1)), c.index);
        EXPECT_EQ(positions(copy), c.after);
    }
}

TEST_F(ListData, ReplaceAndDelete)
{
    ZRBArrayElement::Ptr fresh = element(7);
    EXPECT_TRUE(data.replace(fresh));
    EXPECT_EQ(data.size(), 3);
    // The element object itself is exchanged while its index stays the same.
    EXPECT_EQ(data.get(1), fresh);
    EXPECT_FALSE(data.replace(element(8)));

    // Id 8 is not in the list and is passed over without disturbing the removal of 7.
    data.deleteElementPositions(list({7, 8}));
    EXPECT_EQ(positions(data), (std::vector<uint32_t>{5, 9}));
    EXPECT_FALSE(data.deleteElementPos(7));
    data.deleteElements(1, 0);
    EXPECT_EQ(data.size(), 2);
    // deleteElement() takes an index, not an id: index 5 lies beyond the two remaining elements,
    // so id 5 survives. The range call after it removes only id 9.
    data.deleteElement(5);
    data.deleteElements(1, 10);
    EXPECT_EQ(positions(data), (std::vector<uint32_t>{5})) << "ranges beyond the end are cut";
    data.deleteElements(0, data.size());
    EXPECT_EQ(data.size(), 0);

    ASGArrayListData other(list({1, 2, 3}));
    // The null argument throws, but the old elements are gone all the same; the list can be filled
    // again afterwards.
    EXPECT_THROW(other.reset(IZRBArrayDataList::Ptr()), Poco::NullPointerException);
    EXPECT_EQ(other.size(), 0);
    other.reset(list({4}));
    EXPECT_EQ(positions(other), (std::vector<uint32_t>{4}));
}

TEST_F(ListData, RangesShareElements)
{
    IZRBArrayDataList::Ptr part = data.getElements(1, 2);
    ASSERT_EQ(part->size(), 2);
    // The partial list holds the same element objects, so a change made through one list shows in
    // the other.
    EXPECT_EQ(part->get(0), data.get(1));
    EXPECT_EQ(data.getElements(2, 9)->size(), 1);
    EXPECT_EQ(data.toArrayDataList()->size(), 3);
    IZRBArrayDataList::ArrayElementsType target{element(1)};
    // The elements go in at index 1 of the target, behind the one already there, which makes the
    // ids 1, 5, 7, 9.
    EXPECT_TRUE(data.addToList(1, target));
    EXPECT_EQ(target.size(), 4u);
    EXPECT_EQ(target[1], data.get(0));
}

TEST(ListDataModel, RandomEditsMatchAPlainVector)
{
    // The list's position index against a plain scan of a vector of ids.
    std::mt19937 random(60);
    ASGArrayListData data;
    std::vector<uint32_t> model;
    // Returns -1 for a missing id, which is compared directly with the list's own return values.
    const auto find = [&](uint32_t pos) {
        const auto it = std::find(model.begin(), model.end(), pos);
        return it == model.end() ? -1 : static_cast<int>(it - model.begin());
    };
    // The reference rule for insertion: a known id keeps its place and returns its index, while a
    // new one goes to the index clamped into the vector, so -5 means the front and 64 the end.
    const auto add = [&](int index, uint32_t pos) {
        if (find(pos) >= 0) {
            return find(pos);
        }
        const int at = std::clamp(index, 0, static_cast<int>(model.size()));
        model.insert(model.begin() + at, pos);
        return at;
    };
    for (int step = 0; step < 3000; ++step) {
        // Only 60 ids exist, so duplicates and hits are frequent, and indexes run from -5 to 64 to
        // reach past both ends.
        const uint32_t pos = 1 + random() % 60;
        const int index = static_cast<int>(random() % 70) - 5;
        switch (random() % 7) {
        case 0: EXPECT_EQ(data.add(element(pos)), add(static_cast<int>(model.size()), pos)); break;
        case 1: EXPECT_EQ(data.add(index, element(pos)), add(index, pos)); break;
        case 2: {
            const int before = find(pos);
            const uint32_t inserted = 1 + random() % 60;
            EXPECT_EQ(data.insertBefore(static_cast<int>(pos), element(inserted)), before < 0 ? -1 : add(before, inserted));
            break;
        }
        case 3: {
            const int after = find(pos);
            // Two different ids: a list holds each id once.
            const uint32_t first = 1 + static_cast<uint32_t>(random() % 60);
            // The second id is the next one with wrap-around, 17 to 18 and 60 to 1, so it never
            // equals the first.
            IZRBArrayDataList::Ptr two = list({first, first % 60 + 1});
            const int at = after < 0 ? -1 : after + 1;
            if (at >= 0) {
                add(at, two->get(0)->getPos());
                // Uses at + 1 even if the first id was a duplicate, because the list's index
                // advances over skipped elements too.
                add(at + 1, two->get(1)->getPos());
            }
            EXPECT_EQ(data.insertAfter(static_cast<int>(pos), two, 2), at);
            break;
        }
        case 4: {
            const int at = find(pos);
            if (at >= 0) {
                model.erase(model.begin() + at);
            }
            EXPECT_EQ(data.deleteElementPos(static_cast<int>(pos)), at >= 0);
            break;
        }
        case 5: {
            // A negative start is moved to 0 without shortening the count: index -5 with count 3
            // removes the first three elements.
            const int from = std::clamp(index, 0, static_cast<int>(model.size()));
            const int count = static_cast<int>(random() % 4);
            model.erase(model.begin() + from, model.begin() + std::min<int>(from + count, static_cast<int>(model.size())));
            data.deleteElements(index, count);
            break;
        }
        default: EXPECT_EQ(data.replace(element(pos)), find(pos) >= 0); break;
        }
        // Stops at the first difference, since every later step would build on lists that already
        // disagree.
        ASSERT_EQ(positions(data), model) << "step " << step;
        ASSERT_EQ(data.indexOf(static_cast<int>(pos)), find(pos));
    }
}

TEST(ListDataEmpty, PlaceholderElement)
{
    ASGArrayListData empty;
    // An empty list hands out a placeholder element instead of null. Its setters have no effect,
    // as the checks on position and header below show.
    ZRBArrayElement::Ptr first = empty.getFirst();
    EXPECT_EQ(first->getPos(), 0u);
    EXPECT_EQ(first->getBufferLength(), 0u);
    EXPECT_TRUE(first->getArrayHeader().isNull());
    EXPECT_EQ(first->compareToRecordAddress(empty.getLast()), ZRBArrayElement::RECORD_ADDRESS_EQUAL);
    EXPECT_EQ(first->compareToRecordAddress(element(1)), ZRBArrayElement::RECORD_ADDRESS_NOT_EQUAL);
    EXPECT_EQ(first->compareToRecordAddress(ZRBArrayElement::Ptr()), ZRBArrayElement::RECORD_ADDRESS_NOT_EQUAL);
    first->setPos(3);
    EXPECT_EQ(first->getPos(), 0u);
    EXPECT_TRUE(first->merge(element(1)));
    first->setArrayHeader(new ArrayHeader);
    EXPECT_TRUE(first->getArrayHeader().isNull());
    // The bytes are non-zero so that a stray write would be noticed; the placeholder must neither
    // write nor move the cursor.
    uint8_t buffer[4] = {1, 2, 3, 4};
    Wexa::Zrb::Tools::cByteStream stream(buffer, sizeof buffer);
    EXPECT_EQ(first->serializeToStream(stream), 0);
    EXPECT_EQ(first->deserializeFromStream(stream), 0);
    EXPECT_EQ(stream.getPosition(), 0u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(first->toString(), "IZrbEntity");
    EXPECT_THROW(ASGArrayListData(IZRBArrayDataList::Ptr()), Poco::NullPointerException);
}

}  // namespace
