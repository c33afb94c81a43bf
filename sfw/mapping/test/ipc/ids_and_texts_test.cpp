/*
 * Covers four small helpers that do not depend on each other: the counter for message handles, the
 * list of trigger ids, the texts for mapping results and the log line of a mapped message. The
 * handle counter is state of the whole process, so its test starts from whatever value comes next.
 * The log test lets frames write into a captured log and compares them with records it builds by
 * hand and renders through the same exporter.
 */
#include "sfw/mapping/IPCMessageHandleGenerator.h"
#include "sfw/mapping/InputTriggerId.h"
#include "sfw/mapping/LogFrame.h"
#include "sfw/mapping/MappingResultText.h"

#include "../../../util/test/log_capture_channel.h"
#include "sfw/util/Log/LogExportString.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace {

using Wexa::Mapping::InputTriggerId;
using Wexa::Mapping::IPCMessageHandleGenerator;

TEST(IpcHandles, WrapAfter65536CallsAndNeverRepeatAcrossThreads)
{
  const uint16_t first = IPCMessageHandleGenerator::nextValue();
  // The first draw and these 65535 use up all 65536 values of a uint16_t, so the next draw has to
  // be the first value again.
  for (int i = 0; i < 65535; ++i) {
    IPCMessageHandleGenerator::nextValue();
  }
  EXPECT_EQ(IPCMessageHandleGenerator::nextValue(), first);  // the 65537th

  // Four threads draw 65536 handles each: every value exactly four times.
  std::vector<std::vector<uint32_t>> seen(4, std::vector<uint32_t>(65536, 0));
  std::vector<std::thread> threads;
  for (auto& counts : seen) {
    // Each thread counts in a vector of its own, so the counts need no lock; they are summed only
    // after the joins.
    threads.emplace_back([&counts] {
      for (int i = 0; i < 65536; ++i) {
        ++counts[IPCMessageHandleGenerator::nextValue()];
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // 4 x 65536 draws are four full rounds wherever the counter started. Two threads getting the
  // same handle would leave one value above four and another below it.
  for (uint32_t value = 0; value < 65536; ++value) {
    uint32_t total = 0;
    for (const auto& counts : seen) {
      total += counts[value];
    }
    ASSERT_EQ(total, 4u) << value;
  }
}

TEST(InputTriggers, RemoveMovesTheLastIdIntoThePlace)
{
  // The first constructor argument is the number of ids that follow. Removing 4 from {3, 4, 5, 6}
  // puts the last id, 6, into the gap and gives {3, 6, 5}, so the order is not kept. With 4 in the
  // list twice only one goes, and containsId still finds the other. An id that is not there
  // changes nothing, even in an empty list.
  struct Case {
    InputTriggerId id;
    int32_t removed;
    std::vector<int32_t> after;
    bool stillContained;
  };
  const Case cases[] = {
      {InputTriggerId(4, 3, 4, 5, 6), 4, {3, 6, 5}, false},
      {InputTriggerId(4, 3, 4, 5, 4), 4, {3, 4, 5}, true},
      {InputTriggerId(2, 3, 4), 9, {3, 4}, false},
      {InputTriggerId(1, -7), -7, {}, false},
      {InputTriggerId(), 1, {}, false},
  };
  for (const auto& c : cases) {
    InputTriggerId copy(c.id);
    copy.remove(c.removed);
    EXPECT_EQ(copy.m_source, c.after);
    EXPECT_EQ(copy.containsId(c.removed), c.stillContained);
  }
}

TEST(ResultTexts, NamedValuesAndUnknownOnes)
{
  using namespace Wexa::Mapping::DataHandler;
  EXPECT_EQ(toStr(MappingUnchanged), "MappingUnchanged");
  EXPECT_EQ(toStr(MappingAttributeDeleted), "MappingAttributeDeleted");
  EXPECT_EQ(toStr(MappingSuccess), "MappingSuccess");
  EXPECT_EQ(toStr(MappingFailure), "MappingFailure");
  EXPECT_EQ(toStr(MappingDeleteObject), "MappingDeleteObject");
  // A number without a name gets a text that tells which enum it belongs to.
  EXPECT_EQ(toStr(static_cast<AttributeMappingResult>(5)), "Unknown AttributeMappingResult");
  EXPECT_EQ(toStr(ObjectMappingUnchanged), "ObjectMappingUnchanged");
  EXPECT_EQ(toStr(ObjectMappingDeleted), "ObjectMappingDeleted");
  EXPECT_EQ(toStr(ObjectMappingCreate), "ObjectMappingCreate");
  EXPECT_EQ(toStr(static_cast<ObjectMappingResult>(9)), "Unknown ObjectMappingResult");
  EXPECT_EQ(toStr(ZrbMethodMappingUnchanged), "ZrbMethodMappingUnchanged");
  EXPECT_EQ(toStr(ZrbMethodMappingAbort), "ZrbMethodMappingAbort");
  EXPECT_EQ(toStr(static_cast<ZrbMethodMappingResult>(-1)), "Unknown ZrbMethodMappingResult");
}

// Renders a record as the exporter does. Expected texts made this way pin the structure and order
// of a log frame, not the exporter's own format.
std::string exported(const Logging::LogData& record)
{
  std::ostringstream text;
  Logging::LogExportString exporter(text, false);
  EXPECT_TRUE(exporter.getLogData(record));
  return text.str();
}

TEST(LogFrames, OneLineWithMapRecordsThenSourceThenDestination)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  {
    // The frame writes its line when the block ends; no call here asks for it. The parts are added
    // in the wrong order on purpose, as the line must come out as map data, source, destination.
    Wexa::Mapping::Log::LogFrame frame(Poco::Message::PRIO_DEBUG);
    frame.addDstData(Logging::LogData("Att", uint8_t{5}));
    frame.addMapData(Logging::LogData("Mid", int32_t{42}));
    frame.addSrcData(Logging::LogData("Fct", "speed", Logging::LogData::logDataStringCodingUtf8));
  }
  {
    Wexa::Mapping::Log::LogFrame frame(Poco::Message::PRIO_DEBUG);  // no source data
    frame.addMapData(Logging::LogData("Mid", int32_t{1}));
  }
  {
    Wexa::Mapping::Log::LogFrame frame(Poco::Message::PRIO_TRACE);  // below the level: nothing
    frame.addMapData(Logging::LogData("Mid", int32_t{2}));
  }

  Logging::LogDataContainer full;
  full.emplace_back("Mid", int32_t{42});
  full.emplace_back("Src", Logging::LogData("Fct", "speed", Logging::LogData::logDataStringCodingUtf8));
  full.emplace_back("Dst", Logging::LogData("Att", uint8_t{5}));
  const std::string first = exported(Logging::LogData("Map", std::move(full)));
  Logging::LogDataContainer noSource;
  noSource.emplace_back("Mid", int32_t{1});
  // Without source data the line has no Src entry at all, whereas a missing destination still
  // shows as an empty Dst.
  noSource.emplace_back("Dst");
  const std::string second = exported(Logging::LogData("Map", std::move(noSource)));
  // Checks the expected texts themselves: if both rendered alike, the comparisons below would not
  // show that the source was left out.
  ASSERT_NE(first.find("{Src"), std::string::npos);
  ASSERT_EQ(second.find("Src"), std::string::npos);

  std::vector<std::string> frames;
  for (const auto& line : capture.containing("{Map")) {
    frames.push_back(line.text);
  }
  // An ASSERT, as the lines below index both frames. A third entry would be the trace frame.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[0].find(first), std::string::npos) << frames[0];
  EXPECT_NE(frames[1].find(second), std::string::npos) << frames[1];
  EXPECT_EQ(frames[0].find("Debug"), std::string::npos);  // no level word in front of the export
}

}  // namespace
