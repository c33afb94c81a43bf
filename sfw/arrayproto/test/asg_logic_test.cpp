// The display side's list logic and interface, driven with crafted answers
// and indications; the function unit of the bus loads the lists.

#include "nx/testing/array_bus/asg_bus.h"
#include "log_capture_channel.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace {

using namespace Wexa::Zrb;
using zrb_test::ArrayBus;
using zrb_test::StatusArray;
using zrb_test::TextElement;

// Brings the display copy to positions 1..n through a real reload, then drops the recorded
// requests and events so that a test sees just its own. The load has used up transaction ids, so
// tests that answer a later request take the id from bus.sent(). A failed ASSERT here leaves this
// helper but not the calling test.
void loadList(ArrayBus& bus, int n)
{
    bus.function.fill(zrb_test::numberedContent(n));
    bus.display.reloadData();
    ASSERT_TRUE(bus.pump());
    ASSERT_EQ(bus.display.size(), n);
    bus.clearSent();
    bus.recorder->clearEvents();
}

std::vector<uint32_t> asgPositions(IASGArrayList& list)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < list.size(); ++i) {
        out.push_back(list.get(i)->getPos());
    }
    return out;
}

// Builds the answer a function unit would send. The header's element count follows from positions,
// while count is the total the function unit claims to hold; a total above what the copy holds
// makes the list ask for more. By default the answer is addressed to the bus's own display unit.
IZRBStatusArray::Ptr statusOf(int ta, uint16_t start, bool shift, const std::vector<uint32_t>& positions, int count,
                            int asg = ArrayBus::ASG_ID, bool broadcast = false, const std::string& text = "answer ")
{
    Poco::SharedPtr<StatusArray> status(new StatusArray);
    status->setAsgId(static_cast<uint8_t>(asg));
    status->setTransactionId(static_cast<uint8_t>(ta));
    status->setBroadcast(broadcast);
    status->setNumberOfElements(count);
    ArrayHeader::Ptr header = status->getArrayHeader();
    header->setStartElement(start);
    header->setElements(static_cast<uint16_t>(positions.size()));
    header->setShift(shift);
    header->setArrayPositionIsTransmitted(true);
    for (uint32_t pos : positions) {
        // All elements share the one header, so a test can still change flags or the count after
        // the answer is built. The text ends in the position, which lets a test tell which record
        // replaced which.
        status->getArrayData()->add(new TextElement(header, pos, static_cast<uint16_t>(pos), text + std::to_string(pos)));
    }
    return status;
}

// The tests fill this by position in braces, so the order of the members matters: three flags
// follow one another and a swap compiles silently. start is an index for a deleted range, but a
// record position for a changed element or for the place an insertion goes behind.
struct Indication {
    uint16_t start;
    uint16_t elements;
    bool shift;
    bool backward;
    bool positions;
    uint8_t recordAddress;
    std::vector<uint32_t> listed;
    bool wide = false;
};

IZRBChangedArray::Ptr changedArrayOf(const Indication& in)
{
    Poco::SharedPtr<zrb_test::ChangedArray> array(new zrb_test::ChangedArray);
    ArrayHeader::Ptr header = array->getArrayHeader();
    header->setStartElement(in.start);
    // The count comes from the test and not from listed, so an indication can claim another number
    // than it names.
    header->setElements(in.elements);
    header->setShift(in.shift);
    header->setArrayDirectionIsBackward(in.backward);
    header->setArrayPositionIsTransmitted(in.positions);
    header->setRecordAddress(in.recordAddress);
    header->setIndexSize16BitForStartElements(in.wide);
    for (uint32_t pos : in.listed) {
        // The listed elements carry an id of 0 and no text: an indication names positions, and the
        // records have to be fetched.
        array->getArrayData()->add(new TextElement(header, pos, 0, ""));
    }
    return array;
}

TEST(AsgLogic, RequestForms)
{
    // Transaction ids run 1..15 and start again at 1.
    {
        ArrayBus bus(20);
        // Nothing is pumped between the reloads, so none is answered. Each still goes out at once
        // with the next id, and the sixteenth takes id 1 although the first request was never
        // answered.
        for (int i = 0; i < 16; ++i) {
            bus.display.reloadData();
        }
        std::vector<int> ids;
        for (const ArrayBus::Sent& sent : bus.sent()) {
            ids.push_back(sent.transactionId);
        }
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}));
    }
    // A start element above 255 needs the 16-bit index.
    const struct {
        // 300 elements at 255 per request need starts 0 and 255, and 255 still fits one byte. At
        // 128 per request the third start is 256, the first that does not.
        int perRequest;
        std::vector<int> starts;
        std::vector<bool> wide;
    } loads[] = {
        {255, {0, 255}, {false, false}},
        {128, {0, 128, 256}, {false, false, true}},
    };
    for (const auto& c : loads) {
        SCOPED_TRACE(c.perRequest);
        ArrayBus bus(c.perRequest);
        bus.function.fill(zrb_test::numberedContent(300));
        bus.display.reloadData();
        ASSERT_TRUE(bus.pump());
        std::vector<int> starts;
        std::vector<bool> wide;
        for (const ArrayBus::Sent& sent : bus.sent()) {
            starts.push_back(sent.start);
            wide.push_back(sent.wide);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(zrb_test::recordsOf(bus.display), bus.function.content());
    }
    // Edits: one element travels without positions, several with them.
    ArrayBus bus(20);
    loadList(bus, 5);
    bus.display.modifyArrayElement(new TextElement(nullptr, 4, 4, "changed"), 0);
    EXPECT_TRUE(bus.display.isModifyRequestPending());
    // The request starts at the position of the first element, 2, and counts both. An insertion
    // has no position of its own to start from and goes out with 0xFFFF.
    ZRBArrayData::Ptr two(new ZRBArrayData(2));
    two->add(new TextElement(nullptr, 2, 2, "x"));
    two->add(new TextElement(nullptr, 3, 3, "y"));
    bus.display.modifyArrayElements(two, 0);
    bus.display.deleteArrayElements(two, 0);
    bus.display.insertArrayElements(two, 0, 0);
    const std::vector<ArrayBus::Sent> sent = bus.sent();
    ASSERT_EQ(sent.size(), 4u);
    const struct {
        int start, elements, records;
        bool positions;
    } want[] = {{4, 1, 1, false}, {2, 2, 2, true}, {2, 2, 2, true}, {0xFFFF, 2, 2, true}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].kind, ArrayBus::Kind::SetGet);
        EXPECT_EQ(sent[i].start, want[i].start);
        EXPECT_EQ(sent[i].elements, want[i].elements);
        EXPECT_EQ(sent[i].records, want[i].records);
        EXPECT_EQ(sent[i].positionTransmitted, want[i].positions);
        EXPECT_FALSE(sent[i].shift);
    }
    // No answer has been pumped, so the edits are still pending here; stopping forgets them, and
    // with them the pending state.
    bus.display.stopFetchingData();
    EXPECT_FALSE(bus.display.isModifyRequestPending());
}

TEST(AsgLogic, AReloadKeepsAndReportsOnlyWhatFits)
{
    // More records than the header counts, a repeated position and position
    // 0: the copy takes positions 1 and 2, and the notifier hears of exactly
    // those two.
    ArrayBus bus(20);
    bus.display.reloadData();
    // Five records are sent, the header is then set to count four and the total is 3. Position 9
    // lies beyond the four, 0 is no valid position and the second 2 is a repetition, which leaves
    // 1 and 2. Two held out of three leaves one to fetch, so the next request asks for one element
    // behind position 2.
    IZRBStatusArray::Ptr reply = statusOf(1, 0, false, {1, 0, 2, 2, 9}, 3);
    reply->getArrayHeader()->setElements(4);
    bus.display.statusArray(reply);
    EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(bus.recorder->mirror(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(bus.recorder->faults().empty());
    const std::vector<ArrayBus::Sent> sent = bus.sent();
    ASSERT_EQ(sent.size(), 2u) << "one more element to fetch";
    EXPECT_EQ(sent[1].start, 2);
    EXPECT_EQ(sent[1].elements, 1);
    EXPECT_TRUE(sent[1].shift);
}

TEST(AsgLogic, AnswersAreMatchedToTheirRequest)
{
    // The reload asks for elements from 0 without shift under id 1 (no
    // retry timers: the check holds in this mode too).
    const struct {
        const char* name;
        int asg, ta;
        uint16_t start;
        bool shift;
        // Whether the answer is accepted. A refused one changes nothing: the copy stays empty, the
        // request stays open and the list goes on loading.
        bool taken;
    } cases[] = {
        {"its answer", ArrayBus::ASG_ID, 1, 0, false, true},
        {"another start", ArrayBus::ASG_ID, 1, 5, false, false},
        {"another shift", ArrayBus::ASG_ID, 1, 0, true, false},
        {"another display unit", 4, 1, 0, false, false},
        {"another id", ArrayBus::ASG_ID, 2, 0, false, false},
    };
    for (int retryType : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(retryType);
            sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
            ArrayBus bus(20);
            bus.display.setHighLevelRetryType(retryType);
            // Retry timers are armed here; they must not run out.
            bus.display.setHighLevelRetryTime(600000);
            bus.display.reloadData();
            // The total of 2 equals the records sent, so an accepted answer finishes the load in
            // one step and isLoading() turns false.
            bus.display.statusArray(statusOf(c.ta, c.start, c.shift, {1, 2}, 2, c.asg));
            EXPECT_EQ(bus.display.size(), c.taken ? 2 : 0);
            EXPECT_EQ(bus.display.isLoading(), !c.taken);
            EXPECT_EQ(log.count("Reject StatusArray, without previous request"), c.taken ? 0u : 1u);
        }
    }

    // After a loading error an unexpected status array starts a reload, but
    // not one meant for another display unit.
    ArrayBus bus(20);
    bus.display.error(-1);
    ASSERT_TRUE(bus.display.isLoadingError());
    // Address 4 is another display unit, so this one must not start a reload. The next answer
    // differs just in its address; its id 9 belongs to no request either, but being for this unit
    // it starts the reload that clears the error.
    bus.display.statusArray(statusOf(9, 0, false, {1}, 1, 4));
    EXPECT_EQ(bus.sent().size(), 0u);
    bus.display.statusArray(statusOf(9, 0, false, {1}, 1));
    EXPECT_EQ(bus.sent().size(), 1u);
    EXPECT_FALSE(bus.display.isLoadingError());
}

TEST(AsgLogic, PositionsOfAnAnswerWithoutThem)
{
    // The second chunk of a load asks for the elements behind position 20:
    // an answer that carries no positions numbers its elements from there.
    ArrayBus bus(20);
    bus.function.fill(zrb_test::numberedContent(40));
    bus.display.reloadData();
    bus.pump(1);  // the request
    bus.pump(1);  // its answer; the next request waits
    ASSERT_EQ(bus.display.size(), 20);
    const ArrayBus::Sent next = bus.sent().back();
    ASSERT_EQ(next.start, 20);
    // The 999s are decoys. The flag is cleared on the shared header after the records are built,
    // so the list has to number them itself: the request started behind 20, which gives 21, 22 and
    // 23. Any 999 in the copy would mean that the records' own positions were used.
    IZRBStatusArray::Ptr reply = statusOf(next.transactionId, 20, true, {999, 999, 999}, 40);
    reply->getArrayHeader()->setArrayPositionIsTransmitted(false);
    bus.display.statusArray(reply);
    const std::vector<uint32_t> held = asgPositions(bus.display);
    EXPECT_EQ(std::vector<uint32_t>(held.begin() + 20, held.end()), (std::vector<uint32_t>{21, 22, 23}));
    EXPECT_EQ(bus.recorder->mirror(), held);
}

TEST(AsgLogic, RefreshFetchesHeldElementsAgain)
{
    ArrayBus bus(20);
    loadList(bus, 8);
    // get(2) takes an index, but the request names the position of that element, 3. The event
    // reported later counts by index again, so positions 3 to 5 appear as "updated 2 3".
    bus.display.refreshElements(bus.display.get(2), 3, 0);
    bus.display.refreshElements(new TextElement(nullptr, 42, 0, ""), 3, 0);
    bus.display.refreshElements(bus.display.get(2), 0, 0);
    const std::vector<ArrayBus::Sent> sent = bus.sent();
    ASSERT_EQ(sent.size(), 1u) << "a stranger or no count asks nothing";
    EXPECT_EQ(sent[0].start, 3);
    EXPECT_EQ(sent[0].elements, 3);
    EXPECT_FALSE(sent[0].shift);
    ASSERT_TRUE(bus.pump());
    EXPECT_EQ(bus.recorder->events(), std::vector<std::string>{"updated 2 3"});
    EXPECT_EQ(zrb_test::recordsOf(bus.display), bus.function.content());
}

// The function unit sends the same wrong message again and again, as often
// as it likes: each is refused, and said once a period (the rest at debug).
TEST(AsgLogic, AFunctionUnitsRepeatedWrongMessagesAreSaidOnceAPeriod)
{
    // Debug level is needed to count the repetitions, which are logged below warning. The plain
    // text matches all 50 entries, the one with the "Warning: " prefix just the first.
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    ArrayBus bus(20);
    bus.display.setHighLevelRetryTime(600000);
    bus.display.reloadData();
    for (int i = 0; i < 50; ++i) {
        // The open reload has id 1 and start 0; this answer has id 2 and start 5 and so fits no
        // request.
        bus.display.statusArray(statusOf(2, 5, false, {1, 2}, 2, ArrayBus::ASG_ID));
    }
    EXPECT_EQ(bus.display.size(), 0);
    EXPECT_EQ(log.count("Reject StatusArray, without previous request"), 50u);
    EXPECT_EQ(log.count("Warning: Reject StatusArray, without previous request"), 1u);
}

TEST(AsgLogic, PositionsTheCopyDoesNotHoldAreRefused)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
    ArrayBus bus(20);
    loadList(bus, 5);

    // A broadcast update.
    bus.display.statusArray(statusOf(0, 0, false, {3, 99}, 5, 0x0F, true, "broadcast "));
    EXPECT_EQ(bus.display.size(), 5);
    EXPECT_EQ(zrb_test::recordOf(bus.display.get(2)).text, "broadcast 3");
    EXPECT_EQ(log.count("Broadcast StatusArray element was not found in the list, position 99 refused"), 1u);

    // A modify confirmation.
    bus.display.modifyArrayElement(new TextElement(nullptr, 4, 4, "asked"), 0);
    const int ta = bus.sent().back().transactionId;
    // One unknown position does not undo the confirmation: position 4 is taken over and the edit
    // no longer counts as pending.
    bus.display.statusArray(statusOf(ta, 4, false, {4, 77}, 5, ArrayBus::ASG_ID, false, "confirmed "));
    EXPECT_EQ(bus.display.size(), 5);
    EXPECT_EQ(zrb_test::recordOf(bus.display.get(3)).text, "confirmed 4");
    EXPECT_FALSE(bus.display.isModifyRequestPending());
    EXPECT_EQ(log.count("position 77 refused"), 1u);

    // A broadcast that marks deletions: records equal to the empty element.
    Poco::SharedPtr<StatusArray> deletion(new StatusArray);
    deletion->setBroadcast(true);
    deletion->getArrayHeader()->setStartElement(2);
    deletion->getArrayHeader()->setArrayPositionIsTransmitted(true);
    // An id of 0 and no text equal the factory's empty element, which marks the record as deleted.
    // Positions 2 and 5 go, and the remaining records keep their positions, so index and position
    // no longer run in step.
    deletion->getArrayData()->add(new TextElement(deletion->getArrayHeader(), 2, 0, ""));
    deletion->getArrayData()->add(new TextElement(deletion->getArrayHeader(), 5, 0, ""));
    bus.display.statusArray(deletion);
    EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(bus.recorder->mirror(), asgPositions(bus.display));
    EXPECT_TRUE(bus.recorder->faults().empty());
}

TEST(AsgLogic, ChangeIndications)
{
    // On a copy of positions 1..8: what each indication does to the copy
    // and what it asks the function unit for (a reload asks from 0 without
    // shift).
    const std::vector<uint32_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* name;
        // A deleted range counts backward from the index in start: 4 with three elements covers
        // indexes 2 to 4, positions 3 to 5, hence "deleted 2 3". Index 1 with three elements would
        // reach below 0, so the list reloads instead of deleting a part. A deleted block goes by
        // its listed positions, and 42, which is not held, is passed over.
        Indication in;
        std::vector<uint32_t> after;
        bool asks;
        int start;
        bool shift;
        // Null means that the indication itself must cause no report: when records are merely
        // fetched, the notifier hears of them once the answer is applied.
        const char* event;
    } cases[] = {
        {"deleted range ending at index 4", {4, 3, true, true, false, 0, {}}, {1, 2, 6, 7, 8}, false, 0, false,
         "deleted 2 3"},
        {"deleted range before the front", {1, 3, true, true, false, 0, {}}, all, true, 0, false, "RELOADING"},
        {"deleted block", {3, 2, true, true, true, 15, {3, 6, 42}}, {1, 2, 4, 5, 7, 8}, false, 0, false, "deleted 2 2"},
        {"changed element not held", {42, 1, false, false, false, 2, {}}, all, true, 0, false, "RELOADING"},
        {"changed element", {5, 1, false, false, false, 2, {}}, all, true, 5, false, nullptr},
        {"changed block of one", {4, 1, false, false, true, 2, {5}}, all, true, 0, false, "RELOADING"},
        {"changed block", {4, 3, false, false, true, 2, {5, 6, 7}}, all, true, 5, false, nullptr},
        {"inserted block at the front", {0, 2, true, false, true, 15, {20, 1}}, all, true, 0, false, nullptr},
        {"inserted block behind 5", {5, 2, true, false, true, 15, {20, 6}}, all, true, 5, true, nullptr},
        {"inserted block behind a stranger", {42, 2, true, false, true, 15, {20, 6}}, all, true, 0, false, "RELOADING"},
        {"no known kind", {0, 3, true, false, false, 5, {}}, all, true, 0, false, "RELOADING"},
        {"full range", {9, 0xFFFF, false, false, false, 0, {}, true}, all, true, 0, false, "RELOADING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayBus bus(20);
        loadList(bus, 8);
        bus.display.changedArray(changedArrayOf(c.in));
        EXPECT_EQ(asgPositions(bus.display), c.after);
        const std::vector<ArrayBus::Sent> sent = bus.sent();
        ASSERT_EQ(sent.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(sent[0].start, c.start);
            EXPECT_EQ(sent[0].shift, c.shift);
        }
        const std::vector<std::string> events = bus.recorder->events();
        // A named event has to be among those reported, not the sole one; a null one demands that
        // there were none.
        if (c.event != nullptr) {
            EXPECT_NE(std::find(events.begin(), events.end(), c.event), events.end());
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(bus.recorder->mirror(), asgPositions(bus.display));
        if (c.asks) {
            // What was asked for brings the copy back to the function
            // unit's list (which none of these indications changed).
            ASSERT_TRUE(bus.pump());
            EXPECT_EQ(zrb_test::recordsOf(bus.display), bus.function.content());
        }
    }
}

// A changed block names positions 5, 6 and 7 of a copy of 1..8. When an
// answer brings only some of them (the function unit sent fewer, or the
// delegate lets the list ask for fewer), the list asks again for those still
// pending, from the first of them, until none is left; an answer that
// brings none of them ends the follow-up.
TEST(AsgLogic, PositionsAChangeAnswerDidNotBringAreAskedForAgain)
{
    struct Step {
        int start;
        int elements;
        std::vector<uint32_t> answer;
    };
    const struct {
        const char* name;
        int maxPerRequest;
        std::vector<Step> steps;
        std::vector<std::string> events;
        // How often the list logs that an answer brought none of the pending positions.
        size_t givenUp;
    } rows[] = {
        {"the function unit sent fewer", 20, {{5, 3, {5}}, {6, 2, {6, 7}}}, {"updated 4 1", "updated 5 2"}, 0},
        {"the delegate lets it ask for fewer", 2, {{5, 2, {5, 6}}, {7, 1, {7}}}, {"updated 4 2", "updated 6 1"}, 0},
        {"an answer with none of them", 20, {{5, 3, {1}}}, {"updated 0 1"}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
        ArrayBus bus(row.maxPerRequest);
        loadList(bus, 8);
        // The header claims 4 elements but three are listed, and the first request asks for 3: the
        // list of positions counts. If 5 arrives alone, 6 and 7 stay pending and the next request
        // starts at 6 for 2. With at most 2 per request, 5 and 6 are asked for first and 7 follows
        // alone.
        bus.display.changedArray(changedArrayOf({4, 4, false, false, true, 2, {5, 6, 7}}));
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            const std::vector<ArrayBus::Sent> sent = bus.sent();
            ASSERT_EQ(sent.size(), i + 1);
            EXPECT_EQ(sent[i].start, step.start);
            EXPECT_EQ(sent[i].elements, step.elements);
            EXPECT_FALSE(sent[i].shift);
            // The answer repeats the start of the request, without which it would be rejected, but
            // may carry fewer or other positions. In the last row position 1 was not pending: it
            // is still updated, as the copy holds it, yet no further request follows.
            bus.display.statusArray(statusOf(sent[i].transactionId, static_cast<uint16_t>(step.start), false,
                                             step.answer, 8));
        }
        EXPECT_EQ(bus.sent().size(), row.steps.size()) << "asked again for nothing";
        EXPECT_EQ(bus.recorder->events(), row.events);
        EXPECT_TRUE(bus.recorder->faults().empty());
        EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(log.count("Got change array without any of the pending elements"), row.givenUp);
        for (const auto& step : row.steps) {
            for (uint32_t pos : step.answer) {
                // The copy still holds positions 1 to 8 without a gap, so position minus one is
                // the index.
                EXPECT_EQ(zrb_test::recordsOf(bus.display)[pos - 1].text, "answer " + std::to_string(pos));
            }
        }
    }
}

// The function unit's answers to the display unit's own edits, and to the
// request that follows an indication of one inserted element.
TEST(AsgLogic, AnswersToEditsAndToAOneElementInsert)
{
    ZRBArrayData::Ptr two(new ZRBArrayData(2));
    two->add(new TextElement(nullptr, 2, 2, "x"));
    two->add(new TextElement(nullptr, 3, 3, "y"));
    {
        SCOPED_TRACE("delete");
        ArrayBus bus(20);
        loadList(bus, 5);
        bus.display.deleteArrayElements(two, 0);
        ASSERT_EQ(bus.sent().size(), 1u);
        // The answer to a deletion lists what was deleted, not what to store, and its total is 3,
        // the five records less two. Positions 2 and 3 lie at indexes 1 and 2, so one report
        // covers both.
        bus.display.statusArray(statusOf(bus.sent()[0].transactionId, 2, false, {2, 3}, 3));
        EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 4, 5}));
        EXPECT_EQ(bus.recorder->events(), std::vector<std::string>{"deleted 1 2"});
        EXPECT_EQ(bus.recorder->mirror(), asgPositions(bus.display));
    }
    {
        SCOPED_TRACE("insert confirmation");
        ArrayBus bus(20);
        loadList(bus, 5);
        bus.display.insertArrayElements(two, 0, 0);
        ASSERT_EQ(bus.sent().size(), 1u);
        // The confirmation may name another place than the request's.
        bus.display.statusArray(statusOf(bus.sent()[0].transactionId, 7, false, {2, 3}, 5, ArrayBus::ASG_ID, false, "new "));
        EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(bus.recorder->events(), std::vector<std::string>{"updated 1 2"});
        EXPECT_TRUE(bus.recorder->faults().empty());
        EXPECT_EQ(zrb_test::recordsOf(bus.display)[1].text, "new 2");
    }
    {
        SCOPED_TRACE("one element inserted behind 5");
        ArrayBus bus(20);
        loadList(bus, 8);
        // The indication says that something was inserted behind 5 but not which position it has.
        // The list therefore asks for two elements from 5 on, without shift: the known one as an
        // anchor and the new one behind it.
        bus.display.changedArray(changedArrayOf({5, 1, true, false, false, 0, {}}));
        const std::vector<ArrayBus::Sent> sent = bus.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].start, 5);
        EXPECT_EQ(sent[0].elements, 2);
        EXPECT_FALSE(sent[0].shift);
        // Position 5 serves as the anchor and is not reported; 20 goes in behind it at index 5,
        // although 20 is larger than the positions that follow. The order comes from the answer,
        // not from sorting.
        bus.display.statusArray(statusOf(sent[0].transactionId, 5, false, {5, 20}, 9));
        EXPECT_EQ(asgPositions(bus.display), (std::vector<uint32_t>{1, 2, 3, 4, 5, 20, 6, 7, 8}));
        EXPECT_EQ(bus.recorder->events(), std::vector<std::string>{"inserted 5 1"});
        EXPECT_EQ(bus.recorder->mirror(), asgPositions(bus.display));
    }
}

TEST(AsgLogic, TransportErrors)
{
    const struct {
        // Codes -1 to -4 empty the copy and set the loading error. Others, such as 0, 3 and -5,
        // are logged as unknown and leave the copy and the state alone.
        int code;
        bool clears;
    } cases[] = {{-1, true}, {-2, true}, {-3, true}, {-4, true}, {0, false}, {3, false}, {-5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
        ArrayBus bus(20);
        loadList(bus, 3);
        bus.display.error(c.code);
        EXPECT_EQ(bus.display.size(), c.clears ? 0 : 3);
        EXPECT_EQ(bus.display.isLoadingError(), c.clears);
        // The code is logged in both cases, so the unknown ones produce two entries.
        EXPECT_EQ(log.count("Received error = " + std::to_string(c.code)), 1u);
        EXPECT_EQ(log.count("Unknown error received, errorCode = " + std::to_string(c.code)), c.clears ? 0u : 1u);
        EXPECT_EQ(bus.recorder->events(), c.clears ? std::vector<std::string>{"CLEARED"} : std::vector<std::string>{});
    }
}

TEST(AsgLogic, ANewEditSupersedesAnEqualOlderOne)
{
    // With retry timers on every request: a set-get-array request stops the
    // timer of a pending one with the same header, which then is not repeated.
    struct PeekableList : ASGArrayListInterface {
        using ASGArrayListInterface::ASGArrayListInterface;
        using ASGArrayListInterface::getPendingRequests;
    };
    // This bus just serves as delegate and recorder; the list under test is the separate one
    // below, which starts with fresh ids, so the three edits have ids 1, 2 and 3.
    ArrayBus bus(20);
    PeekableList list(ArrayBus::ASG_ID, ArrayBus::LIST_ID, nullptr);
    list.setDelegate(&bus);
    list.setChangeNotifier(bus.recorder);
    list.setFactory(new zrb_test::TextFactory);
    // Type 1 arms a timer with each request. The long retry time keeps them from expiring, so a
    // stopped timer can only have been stopped by the later edit.
    list.setHighLevelRetryType(1);
    list.setHighLevelRetryTime(600000);
    list.modifyArrayElement(new TextElement(nullptr, 4, 4, "first"), 0);
    list.modifyArrayElement(new TextElement(nullptr, 4, 4, "second"), 0);
    list.modifyArrayElement(new TextElement(nullptr, 6, 6, "elsewhere"), 0);
    ASGArrayPendingRequests::Ptr store = list.getPendingRequests();
    // The superseded request stays in the store with its timer stopped. The first two edits have
    // the same header, start 4 with one element, and differ just in the text; the third starts at
    // 6 and so leaves them alone.
    ASSERT_EQ(store->size(), 3);
    EXPECT_FALSE(store->getPendingRequestTimer(1)->isRunning()) << "superseded";
    EXPECT_TRUE(store->getPendingRequestTimer(2)->isRunning());
    EXPECT_TRUE(store->getPendingRequestTimer(3)->isRunning()) << "another header";
}

TEST(AsgInterface, FailuresAreLoggedWithTheListsIds)
{
    {
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
        ArrayBus bus(20);
        bus.display.statusArray(nullptr);
        EXPECT_EQ(log.count("Error: statusArrayNull pointer - in fct 0x12 of LSG 0x3"), 1u);

        bus.function.fill(zrb_test::numberedContent(3));
        bus.display.reloadData();
        // The exception comes from the delegate after the answer's records have been stored. The
        // interface catches and logs it, so it does not reach the bus and the pump still succeeds.
        bus.throwInContinueLoading = true;
        EXPECT_TRUE(bus.pump());
        EXPECT_EQ(log.count("Error: statusArray exception thrown in fct 0x12 of LSG 0x3"), 1u);
        EXPECT_EQ(bus.display.size(), 3) << "what the logic did before stays";
    }
    {
        // With a threshold of critical the same null answer leaves no entry, since it is logged as
        // an error.
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_CRITICAL);
        ArrayBus bus(20);
        bus.display.statusArray(nullptr);
        EXPECT_EQ(log.count("statusArray"), 0u);
    }
}

TEST(AsgInterface, RangesOfTheCopyAndClearingIt)
{
    ArrayBus bus(20);
    loadList(bus, 5);
    const std::vector<uint32_t> all = asgPositions(bus.display);
    // The first argument is an index and the second a count, so this takes indexes 1 and 2.
    IZRBArrayDataList::Ptr range = bus.display.getElements(1, 2);
    ASSERT_EQ(range->size(), 2);
    EXPECT_EQ(range->get(0)->getPos(), all[1]);
    EXPECT_EQ(range->get(1)->getPos(), all[2]);
    IZRBArrayDataList::Ptr whole = bus.display.getAllElements();
    ASSERT_EQ(whole->size(), 5);
    EXPECT_EQ(whole->get(4)->getPos(), all[4]);

    // Clearing while a reload is on its way: the copy is emptied, the
    // request forgotten, and its late answer brings nothing back.
    bus.display.reloadData();
    // Clearing must forget the open request as well as empty the copy. Otherwise the pump below
    // would deliver an answer that still matches and fill the copy again.
    bus.display.clearList();
    EXPECT_EQ(bus.display.size(), 0);
    EXPECT_EQ(bus.display.getZrbArrayListSize(), 0);
    EXPECT_EQ(bus.recorder->events().back(), "CLEARED");
    EXPECT_TRUE(bus.recorder->mirror().empty());
    EXPECT_EQ(whole->size(), 5) << "a range taken before stays whole";
    bus.pump();
    EXPECT_EQ(bus.display.size(), 0);
    EXPECT_TRUE(bus.recorder->faults().empty());
}

TEST(AsgInterface, ATimerMustCarryTheListsUserInfo)
{
    ArrayBus bus(20);
    TimerObj timer(nullptr, 1000);
    // The timer's user info tells the list which request has expired. Without any the call is
    // refused, and with an int in place of the list's own type the cast fails; both happen before
    // a time-out is reported to the delegate.
    EXPECT_THROW(bus.display.timerFired(&timer), Poco::InvalidAccessException);
    timer.setUserInfo(5);
    EXPECT_THROW(bus.display.timerFired(&timer), Poco::BadCastException);
    EXPECT_TRUE(bus.timeouts().empty());
}

}  // namespace
