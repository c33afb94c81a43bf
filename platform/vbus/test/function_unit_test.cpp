// The stand-in's function unit: array requests answered from the function
// side's list, changes reported as changed arrays, and the script steps
// that serve and change an array, also through the program.

#include "vbus/bus.h"

#include "unix_stream.h"

#include "nx/testing/array_bus/asg_bus.h"

#include <nx/testing/child_process.h>
#include <nx/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace vbus_function_unit_test {

using vbus::Bytes;

Bytes getArray(uint16_t start, uint16_t count, uint8_t transaction)
{
  Poco::SharedPtr<zrb_test::GetArray> get(new zrb_test::GetArray);
  get->setAsgId(0x21);
  get->setTransactionId(transaction);
  get->getArrayHeader()->setStartElement(start);
  get->getArrayHeader()->setElements(count);
  return zrb_test::encodeGet(get);
}

Bytes payloadOf(const Bytes& message) { return Bytes(message.begin() + 12, message.end()); }

std::vector<std::string> textsOf(const Wexa::Zrb::ZRBArrayData::Ptr& dataArg)
{
  Wexa::Zrb::ZRBArrayData::Ptr data = dataArg;
  std::vector<std::string> texts;
  for (int i = 0; i < data->size(); ++i) {
    texts.push_back(zrb_test::recordOf(data->get(i)).text);
  }
  return texts;
}

// The records an insert brings, without the neighbour they arrive with
// (at the end of the list an empty record at position 0).
std::vector<std::string> insertedOf(const Wexa::Zrb::ZRBArrayData::Ptr& dataArg)
{
  Wexa::Zrb::ZRBArrayData::Ptr data = dataArg;
  std::vector<std::string> texts;
  for (int i = 0; i < data->size(); ++i) {
    const zrb_test::Rec rec = zrb_test::recordOf(data->get(i));
    if (rec.pos != 0) {
      texts.push_back(rec.text);
    }
  }
  return texts;
}

std::vector<std::string> numbered(int from, int to)
{
  std::vector<std::string> texts;
  for (int i = from; i < to; ++i) {
    texts.push_back("text " + std::to_string(i));
  }
  return texts;
}

TEST(VbusFunctionUnit, GetArrayRequestsAreAnsweredWithStatusArraysOfTheServedList)
{
  vbus::Bus bus;
  bus.serve_array(0x30, 0x10, 40);
  const struct {
    uint16_t start;
    uint16_t count;
    std::vector<std::string> texts;
  } cases[] = {
      // Elements count from 1.
      {1, 5, numbered(0, 5)},
      {11, 30, numbered(10, 10 + vbus::Array_function::max_transfer)},  // at most one transfer
      {38, 10, numbered(37, 40)},                                        // cut at the end
  };
  uint8_t transaction = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto replies = bus.receive(vbus::message(4, 0x0777, {0x30, 0x10, 2, 3}, getArray(c.start, c.count, ++transaction)));
    ASSERT_EQ(replies.size(), 1u);
    // Indication Data of type Array, with the request's handle.
    EXPECT_EQ(Bytes(replies[0].begin(), replies[0].begin() + 12), vbus::message(1, 0x0777, {0x30, 0x10, 0, 3}));
    auto status = zrb_test::decodeStatus(payloadOf(replies[0]));
    ASSERT_FALSE(status.isNull());
    EXPECT_EQ(status->getAsgId(), 0x21);
    EXPECT_EQ(status->getTransactionId(), transaction);
    EXPECT_EQ(status->getNumberOfElements(), 40);
    EXPECT_EQ(textsOf(status->getArrayData()), c.texts);
    EXPECT_EQ(bus.log().back(), "request lsg 0x30 fct 0x10 request 0x2 type 0x3 handle 0x777 length " +
                                    std::to_string(getArray(c.start, c.count, 0).size()) + ": answered");
  }
}

TEST(VbusFunctionUnit, WhatIsNoGetArrayRequestIsRefusedOrLeftUnanswered)
{
  vbus::Bus bus;
  bus.serve_array(0x30, 0x10, 3);
  // Bytes that are no request: error 0x16 with the request's handle.
  auto replies = bus.receive(vbus::message(4, 9, {0x30, 0x10, 2, 3}, {0x21}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], vbus::message(2, 9, {0x30, 0x10, 0x16, 4}));
  EXPECT_EQ(bus.log().back(), "request lsg 0x30 fct 0x10 request 0x2 type 0x3 handle 0x9 length 1: refused");
  const Bytes request = getArray(0, 3, 1);
  const Bytes unanswered[] = {
      vbus::message(4, 1, {0x30, 0x11, 2, 3}, request),  // another function
      vbus::message(4, 1, {0x31, 0x10, 2, 3}, request),  // another unit
      vbus::message(4, 1, {0x30, 0x10, 0, 3}, request),  // set-get
      vbus::message(4, 1, {0x30, 0x10, 2, 0}, request),  // not an array
  };
  for (const auto& m : unanswered) {
    EXPECT_TRUE(bus.receive(m).empty());
    EXPECT_EQ(bus.log().back().find(":"), std::string::npos) << bus.log().back();
  }
}

TEST(VbusFunctionUnit, AChangeOfTheListGoesOutAsAChangedArray)
{
  vbus::Bus bus;
  EXPECT_TRUE(bus.change_array(0x30, 0x10, 5, 1).empty());  // not served
  bus.serve_array(0x30, 0x10, 3);
  EXPECT_TRUE(bus.change_array(0x30, 0x10, 3, 1).empty());  // nothing changed
  const Bytes grown = bus.change_array(0x30, 0x10, 5, 2);
  ASSERT_GT(grown.size(), 12u);
  EXPECT_EQ(Bytes(grown.begin(), grown.begin() + 12), vbus::message(1, 2, {0x30, 0x10, 5, 3}));
  auto changed = zrb_test::decodeChanged(payloadOf(grown));
  ASSERT_FALSE(changed.isNull());
  EXPECT_EQ(insertedOf(changed->getArrayData()), numbered(3, 5));
  // And the answers follow the new content.
  const auto replies = bus.receive(vbus::message(4, 3, {0x30, 0x10, 2, 3}, getArray(0, 10, 1)));
  ASSERT_EQ(replies.size(), 1u);
  auto status = zrb_test::decodeStatus(payloadOf(replies[0]));
  ASSERT_FALSE(status.isNull());
  EXPECT_EQ(textsOf(status->getArrayData()), numbered(0, 5));
}

TEST(VbusFunctionUnit, ScriptStepsServeAndChangeArrays)
{
  std::vector<vbus::Step> steps;
  std::string error;
  ASSERT_TRUE(vbus::parse_script("array 0x30 0x10 3\nevent 1\narray-change 0x30 0x10 5\n", steps, error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].kind, vbus::Step::Kind::Array);
  EXPECT_EQ(steps[0].lsg, 0x30);
  EXPECT_EQ(steps[0].fct, 0x10);
  EXPECT_EQ(steps[0].value, 3u);
  EXPECT_EQ(steps[2].kind, vbus::Step::Kind::ArrayChange);
  EXPECT_EQ(steps[2].value, 5u);
  EXPECT_EQ(steps[2].handle, 2u);  // after the event's handle 1
  const std::pair<const char*, const char*> bad[] = {
      {"array-change 0x30 0x10 5\n", "line 1: no \"array 0x30 0x10\" before"},
      {"array 0x30 0x10\n", "line 1: \"array\" takes <lsg> <fct> <count>"},
      {"array 0x30 0x10 65536\n", "line 1: \"65536\" is no number up to 65535"},
  };
  for (const auto& [script, expected] : bad) {
    EXPECT_FALSE(vbus::parse_script(script, steps, error)) << script;
    EXPECT_EQ(error, expected);
  }
}

Bytes readMessage(int fd, Bytes& buffer)
{
  std::vector<Bytes> out;
  while (out.empty()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) {
      ADD_FAILURE() << "nothing from vbus within 30 s";
      return {};
    }
    uint8_t chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      ADD_FAILURE() << "vbus closed";
      return {};
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
    EXPECT_TRUE(vbus::unframe(buffer, out));
  }
  return out[0];
}

TEST(VbusFunctionUnit, TheProgramServesItsScriptedArrayAndReportsItsChange)
{
  nx::testing::Temp_dir dir("vbus_fu_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "array 0x30 0x10 3\nwait-alive 0x30\narray-change 0x30 0x10 4\n");
  nx::testing::Child_process child({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(child.wait_for_output("vbus: listening on"));
  std::string why;
  const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
  ASSERT_GE(fd, 0) << why;
  auto sendMessage = [&](const Bytes& m) {
    const Bytes bytes = vbus::frame(m);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  Bytes buffer;
  sendMessage(vbus::message(7, 0, {0x30}));
  const Bytes changed = readMessage(fd, buffer);
  ASSERT_GT(changed.size(), 12u);
  EXPECT_EQ(Bytes(changed.begin(), changed.begin() + 12), vbus::message(1, 1, {0x30, 0x10, 5, 3}));
  auto change = zrb_test::decodeChanged(payloadOf(changed));
  ASSERT_FALSE(change.isNull());
  EXPECT_EQ(insertedOf(change->getArrayData()), numbered(3, 4));

  sendMessage(vbus::message(4, 0x42, {0x30, 0x10, 2, 3}, getArray(0, 10, 7)));
  const Bytes answer = readMessage(fd, buffer);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 12), vbus::message(1, 0x42, {0x30, 0x10, 0, 3}));
  auto status = zrb_test::decodeStatus(payloadOf(answer));
  ASSERT_FALSE(status.isNull());
  EXPECT_EQ(textsOf(status->getArrayData()), numbered(0, 4));
  ::close(fd);
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(0)) << child.errors();
  EXPECT_NE(child.output().find("vbus: array lsg 0x30 fct 0x10 of 3 records\n"), std::string::npos) << child.output();
  EXPECT_NE(child.output().find("vbus: request lsg 0x30 fct 0x10 request 0x2 type 0x3 handle 0x42 length "), std::string::npos);
}

// A host asks for a scripted array as soon as it is connected, before the
// script has gone on: the array is served from the first message on.
TEST(VbusFunctionUnit, AnArrayTheScriptServesFirstAnswersTheHostsFirstRequest)
{
  nx::testing::Temp_dir dir("vbus_fu_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "array 0x30 0x10 3\n");
  for (int round = 0; round < 20; ++round) {
    nx::testing::Child_process child({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
    ASSERT_TRUE(child.wait_for_output("vbus: listening on"));
    std::string why;
    const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
    ASSERT_GE(fd, 0) << why;
    const Bytes request = vbus::frame(vbus::message(4, 0x42, {0x30, 0x10, 2, 3}, getArray(0, 10, 7)));
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    Bytes buffer;
    const Bytes answer = readMessage(fd, buffer);
    ::close(fd);
    ASSERT_TRUE(child.wait_for_exit());
    ASSERT_GE(answer.size(), 12u) << "round " << round << ": " << child.output();
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 12), vbus::message(1, 0x42, {0x30, 0x10, 0, 3}));
  }
}

}  // namespace vbus_function_unit_test
