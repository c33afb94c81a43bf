/*
 * Checks the complete array list, which maps string keys to numeric position ids, chains its
 * entries and reports how two fillings differ. The key mapping is kept apart from the content, so
 * the tests empty and refill a list to see which ids survive. Id 0 stands for no entry. For a
 * delta, createNewDeltaContext sets the current content aside and empties the list, the caller
 * puts the new content, and computeFinalDeltaContext then sorts the differences into removed,
 * added and changed.
 */
#include "sfw/arrayproto/FsgArrayListComplete.h"

#include "nx/testing/array_bus/text_element.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using zrb_test::TextElement;

ZRBArrayElement::Ptr record(const std::string& text)
{
    return ZRBArrayElement::Ptr(new TextElement(nullptr, 0, 0, text));
}

// Equal when the texts are; a changed record reports the record address 3.
struct TextComparator : IFsgArrayListElementComparator {
    // Returns -1 for equal elements and leaves recordAddress alone; otherwise the address goes out
    // both as the result and through the reference. Both arguments must be TextElement, since the
    // cast results are used without a null check.
    int compare(const ZRBArrayElement::Ptr& current, const ZRBArrayElement::Ptr& previous, int& recordAddress) override
    {
        const auto* now = dynamic_cast<const TextElement*>(current.get());
        const auto* before = dynamic_cast<const TextElement*>(previous.get());
        if (now->text() == before->text()) {
            return -1;
        }
        recordAddress = 3;
        return 3;
    }
};

std::vector<int> ids(const FsgArrayDeltaContext::ListPtr& entries)
{
    std::vector<int> out;
    for (const auto& e : *entries) {
        out.push_back(e->zrbPosID);
    }
    return out;
}

FsgArrayListComplete::Ptr makeList(int maxId = 255, int minId = 1)
{
    return FsgArrayListComplete::Ptr(
        new FsgArrayListComplete(IFsgArrayListIdGenerator::Ptr(new FsgArrayListGenericIdGenerator(maxId, minId))));
}

TEST(FsgIdGenerator, RangeWrapAndValidity)
{
    // The first argument works as a count, not as the highest id: three ids from 10 are 10, 11 and
    // 12, and the fourth call starts over at 10.
    FsgArrayListGenericIdGenerator small(3, 10);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
        got.push_back(small.createZRBPosID("x"));
    }
    EXPECT_EQ(got, (std::vector<int>{10, 11, 12, 10}));
    FsgArrayListGenericIdGenerator wide(255, 1);
    EXPECT_TRUE(wide.isZRBPosIDValid(255, ""));
    EXPECT_FALSE(wide.isZRBPosIDValid(256, ""));
    int last = 0;
    for (int i = 0; i < 255; ++i) {
        last = wide.createZRBPosID("");
    }
    EXPECT_EQ(last, 255);
    // The verdict on 256 depends on the generator's progress: refused above while the counter was
    // fresh, accepted here after 255 ids were drawn, although the next id drawn is 1 again.
    EXPECT_TRUE(wide.isZRBPosIDValid(256, ""));
    EXPECT_FALSE(wide.isLongID());
    EXPECT_EQ(wide.createZRBPosID(""), 1);
    wide.reset();
    EXPECT_EQ(wide.createZRBPosID(""), 1);
}

TEST(FsgList, PositionsIndexesAndOffsets)
{
    FsgArrayListComplete::Ptr list = makeList();
    const int a = list->putElement("A", record("a"));
    const int b = list->putElement("B", record("b"));
    const int c = list->putElement("C", record("c"));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(list->getElement(b)->getPos(), 2u) << "the record carries its id";
    EXPECT_EQ(list->getIndexOfZrbPosId(c), 2);
    EXPECT_EQ(list->getIndexOfZrbPosId(99), -1);
    EXPECT_EQ(list->firstZRBPosID(), a);
    EXPECT_EQ(list->lastZRBPosID(), c);
    // Offsets count along the chain, negative ones toward the front. From id 1 a step of 2 reaches
    // id 3 and a step of 3 runs off the end, which yields 0. A step of 0 returns the id itself
    // only if it is in the list.
    EXPECT_EQ(list->nextZrbPosID(a, 2), c);
    EXPECT_EQ(list->nextZrbPosID(c, -2), a);
    EXPECT_EQ(list->nextZrbPosID(a, 3), 0);
    EXPECT_EQ(list->nextZrbPosID(b, 0), b);
    EXPECT_EQ(list->nextZrbPosID(99, 0), 0);
    EXPECT_EQ(list->previousZrbPosID(b), a);
    EXPECT_EQ(list->nextZrbPosID(b), c);
    EXPECT_EQ(list->getInternalUserId(b), "B");
    EXPECT_EQ(list->getInternalUserId(99), "");
    EXPECT_TRUE(list->getElement(99).isNull());

    IFsgArrayListIterator::Ptr back = list->getBackwardIteratorStartingAt(c);
    std::vector<uint32_t> walked;
    while (back->hasNext()) {
        walked.push_back(back->next()->getPos());
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{3, 2, 1}));
    // hasNext() has to be asked first: next() on a finished iterator throws instead of returning a
    // null element. An unknown start id gives an iterator that is finished from the beginning.
    EXPECT_THROW(back->next(), Poco::NullPointerException);
    EXPECT_FALSE(list->getForwardIteratorStartingAt(99)->hasNext());
}

TEST(FsgList, ElementsInDirection)
{
    FsgArrayListComplete::Ptr list = makeList();
    for (const char* id : {"A", "B", "C", "D", "E"}) {
        list->putElement(id, record(id));
    }
    // The count includes the starting element: forward from 3 are C, D and E, backward C, B and A.
    // The last argument caps it, and an unknown id counts 0.
    EXPECT_EQ(list->numberOfElementsInDirection(3, false, 10), 3);
    EXPECT_EQ(list->numberOfElementsInDirection(3, true, 10), 3);
    EXPECT_EQ(list->numberOfElementsInDirection(3, true, 2), 2);
    EXPECT_EQ(list->numberOfElementsInDirection(42, false, 10), 0);
}

TEST(FsgList, RemovalRelinksAndRenumbers)
{
    FsgArrayListComplete::Ptr list = makeList();
    for (const char* id : {"A", "B", "C", "D"}) {
        list->putElement(id, record(id));
    }
    list->removeElement(1);
    EXPECT_EQ(list->firstZRBPosID(), 2);
    EXPECT_EQ(list->previousZrbPosID(2), 0);
    EXPECT_EQ(list->getIndexOfZrbPosId(2), 0) << "indexes behind a removal move up";
    EXPECT_EQ(list->getIndexOfZrbPosId(4), 2);
    EXPECT_EQ(list->numberOfElementsInDirection(4, false, 10), 1);
    list->removeElement(3);
    EXPECT_EQ(list->nextZrbPosID(2), 4);
    EXPECT_EQ(list->previousZrbPosID(4), 2);
    list->removeElement(4);
    EXPECT_EQ(list->lastZRBPosID(), 2);
    EXPECT_EQ(list->nextZrbPosID(2), 0);
    list->removeElement(2);
    EXPECT_EQ(list->getSize(), 0);
    EXPECT_EQ(list->firstZRBPosID(), 0);
    EXPECT_EQ(list->lastZRBPosID(), 0);
    list->removeElement(ZRBArrayListElement::Ptr());
    // Removal took C out of the chain but not out of the key mapping, so it returns with id 3, now
    // at index 0.
    EXPECT_EQ(list->putElement("C", record("c")), 3) << "a removed entry gets its id back";
    EXPECT_EQ(list->getIndexOfZrbPosId(3), 0);
}

TEST(FsgList, IdsOutliveContentButNotClear)
{
    FsgArrayListComplete::Ptr list = makeList();
    list->putElement("A", record("a"));
    list->putElement("B", record("b"));
    list->clearContent();
    EXPECT_EQ(list->putElement("B", record("b")), 2);
    EXPECT_EQ(list->putElement("A", record("a")), 1);
    EXPECT_EQ(list->putElement("A", record("a")), 0) << "an id already in the content";
    EXPECT_EQ(list->getSize(), 2);
    // clear() drops the key mapping as well, yet leaves the generator running: ids 1 and 2 were
    // drawn before, so A now gets 3.
    list->clear();
    EXPECT_EQ(list->numberOfMappedIDValues(), 0);
    EXPECT_EQ(list->putElement("A", record("a")), 3) << "new ids from the generator's counter";

    FsgArrayListComplete::Ptr twin = list->copy();
    EXPECT_EQ(twin->getSize(), 0);
    EXPECT_EQ(twin->putElement("A", record("a")), 3) << "copies share the entry ids";
}

TEST(FsgList, AlternativeIdTakesOverThePosition)
{
    FsgArrayListComplete::Ptr list = makeList();
    const int old = list->putElement("old-key", record("x"));
    list->clearContent();
    // new-key has no id yet, so the one mapped to the alternative key is used instead of a fresh
    // one, and afterwards both keys resolve to it.
    EXPECT_EQ(list->putElement("new-key", "old-key", record("x")), old);
    EXPECT_EQ(list->getZrbPosID("new-key"), old);
    EXPECT_EQ(list->getZrbPosID("old-key"), old);
}

TEST(FsgList, GeneratorSkipsIdsInUse)
{
    FsgArrayListComplete::Ptr list = makeList(3, 1);
    EXPECT_EQ(list->putElement("A", record("a")), 1);
    EXPECT_EQ(list->putElement("B", record("b")), 2);
    list->removeElement(1);
    EXPECT_EQ(list->putElement("C", record("c")), 3);
    // The generator wraps to 1 (free) and then 2 (held by B).
    EXPECT_EQ(list->putElement("D", record("d")), 1);
    EXPECT_EQ(list->getSize(), 3);
    // Ids 1, 2 and 3 are held by D, B and C, which uses up the range of three.
    EXPECT_EQ(list->putElement("E", record("e")), 0) << "no free id left: refused";
    EXPECT_EQ(list->getSize(), 3);
    EXPECT_EQ(list->getInternalUserId(2), "B") << "B keeps its id";
}

TEST(FsgDelta, RemovedAddedChangedAndBound)
{
    // Handed over by address below, so it has to outlive the contexts built with it.
    TextComparator comparator;
    FsgArrayListComplete::Ptr list = makeList();
    for (const char* id : {"A", "B", "C"}) {
        list->putElement(id, record(id));
    }
    FsgArrayDeltaContext::Ptr context = list->createNewDeltaContext(&comparator);
    EXPECT_EQ(list->getSize(), 0);
    EXPECT_EQ(list->putElement("A", record("A")), 1);
    EXPECT_EQ(list->putElement("C", record("C")), 3);
    // The old content was 1, 2, 3 and the new one is 1, 3, so only 2 is removed. With no changed
    // element to supply a record address the result is RECORD_ADDRESS_POS; in the next round C's
    // change yields the comparator's 3.
    EXPECT_EQ(list->computeFinalDeltaContext(context, 5), ArrayHeader::RECORD_ADDRESS_POS);
    EXPECT_EQ(ids(context->getRemovedElements()), std::vector<int>{2});
    EXPECT_TRUE(context->getAddedElements()->empty());
    EXPECT_TRUE(context->getChangedElements()->empty());

    context = list->createNewDeltaContext(&comparator);
    list->putElement("A", record("A"));
    list->putElement("C", record("changed"));
    list->putElement("D", record("D"));
    EXPECT_EQ(list->computeFinalDeltaContext(context, 5), 3);
    EXPECT_EQ(ids(context->getChangedElements()), std::vector<int>{3});
    EXPECT_EQ(ids(context->getAddedElements()), std::vector<int>{4});
    // D went on behind C at the end of the chain, its record under its own position id.
    const ZRBArrayListElement::Ptr added = context->getAddedElements()->front();
    EXPECT_EQ(FsgArrayDeltaContext::getPrevZRBIdOfElement(added), 3);
    EXPECT_EQ(FsgArrayDeltaContext::getNextZRBIdOfElement(added), 0);
    EXPECT_EQ(FsgArrayDeltaContext::getZRBArrayElement(added)->getPos(), 4u);

    FsgArrayListComplete::Ptr big = makeList();
    for (int i = 0; i < 10; ++i) {
        big->putElement("e" + std::to_string(i), record("x"));
    }
    // Nothing is put back, so all ten entries are gone, but collecting stops at 5 + 1 = 6. A delta
    // of exactly five thus stays distinguishable from a cut-off one.
    context = big->createNewDeltaContext(&comparator);
    big->computeFinalDeltaContext(context, 5);
    EXPECT_EQ(context->getRemovedElements()->size(), 6u) << "one more than the bound marks the delta incomplete";
    EXPECT_THROW(FsgArrayDeltaContext::getZRBIdOfElement(ZRBArrayListElement::Ptr()), Poco::NullPointerException);
    EXPECT_THROW(FsgArrayDeltaContext::getNextZRBIdOfElement(ZRBArrayListElement::Ptr()), Poco::NullPointerException);
    EXPECT_THROW(FsgArrayDeltaContext::getZRBArrayElement(ZRBArrayListElement::Ptr()), Poco::NullPointerException);
}

}  // namespace
