#include "vbus/bus.h"

#include "unix_stream.h"

#include <nx/testing/child_process.h>
#include <nx/testing/temp_dir.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

using vbus::Bytes;

TEST(VbusScript, StepsBecomeMessagesWithRisingHandles)
{
  std::vector<vbus::Step> steps;
  std::string error;
  ASSERT_TRUE(vbus::parse_script("# a unit\n"
                                 "wait-alive 0x30\n"
                                 "indication 0x30 5 5 0 0102   # changed\n"
                                 "error 0x30 2 34\n"
                                 "event 0x1234\n"
                                 "lsgevent 0x30 3 1\n"
                                 "can 0x123 1 0 0a0b\n"
                                 "sleep 10\n",
                                 steps, error))
      << error;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].kind, vbus::Step::Kind::WaitAlive);
  EXPECT_EQ(steps[0].value, 0x30u);
  EXPECT_EQ(steps[1].message, (Bytes{1, 0, 1, 0, 0x30, 5, 5, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(steps[2].message, (Bytes{2, 0, 2, 0, 0x30, 2, 34, 4, 0, 0, 0, 0}));
  EXPECT_EQ(steps[3].message, (Bytes{6, 0, 3, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(steps[4].message, (Bytes{9, 0, 4, 0, 0x30, 3, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(steps[5].message, (Bytes{5, 0, 5, 0, 0x23, 1, 0, 0, 1, 0, 0, 0, 0x0A, 0x0B}));
  EXPECT_EQ(steps[6].kind, vbus::Step::Kind::Sleep);
  EXPECT_EQ(steps[6].value, 10u);
}

TEST(VbusScript, TheFirstBadLineIsNamed)
{
  const std::pair<const char*, const char*> cases[] = {
      {"sleep 1\nfly 2\n", "line 2: unknown step \"fly\""},
      {"indication 1 2 3\n", "line 1: \"indication\" takes <lsg> <fct> <kind> <type> <payload>"},
      {"\n\nerror 1 2 300\n", "line 3: \"300\" is no number up to 255"},
      {"can 1 0 0 abc\n", "line 1: \"abc\" is no payload (hex digits or -)"},
      {"wait-alive x\n", "line 1: \"x\" is no number up to 255"},
      {"can 1 0 0 -\nrepeat\n", "line 2: \"repeat\" needs a sleep of at least 1 ms before it"},
      {"sleep 0\nrepeat\n", "line 2: \"repeat\" needs a sleep of at least 1 ms before it"},
      {"sleep 5\nrepeat\nsleep 5\n", "line 3: nothing may follow \"repeat\""},
      {"sleep 5\nrepeat 2\n", "line 2: \"repeat\" takes nothing"},
  };
  for (const auto& [script, expected] : cases) {
    std::vector<vbus::Step> steps;
    std::string error;
    EXPECT_FALSE(vbus::parse_script(script, steps, error)) << script;
    EXPECT_EQ(error, expected);
  }
}

TEST(VbusBus, RegistrationsAreConfirmedWithTheirHandleAndRecord)
{
  vbus::Bus bus;
  const Bytes reg = vbus::message(0xE001, 0x0102, {9, 0, 0, 0, 0x30, 0, 0, 0});
  auto replies = bus.receive(reg);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], vbus::message(0xE002, 0x0102, {9, 0, 0, 0, 0x30, 0, 0, 0}));
  replies = bus.receive(vbus::message(0xE003, 7, {1, 0, 0, 0, 0x30}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0][0], 0x04);
  EXPECT_EQ(replies[0][1], 0xE0);
  EXPECT_FALSE(bus.announced(0x30));
  EXPECT_TRUE(bus.receive(vbus::message(7, 0, {0x30})).empty());
  EXPECT_TRUE(bus.announced(0x30));
  EXPECT_TRUE(bus.receive(vbus::message(4, 1, {0x30, 5, 1, 3}, {1, 2})).empty());
  EXPECT_TRUE(bus.receive(Bytes(11, 0)).empty());
  EXPECT_EQ(bus.log(), (std::vector<std::string>{"register 0x9 filter 0x30", "unregister 0x1 filter 0x30",
                                                  "alive 0x30", "request lsg 0x30 fct 0x5 request 0x1 type 0x3 handle 0x1 length 2",
                                                  "short message of 11 bytes"}));
}

TEST(VbusBus, FramesAreTakenWholeAndLengthsAreBounded)
{
  Bytes stream = vbus::frame({1, 2, 3});
  const Bytes second = vbus::frame({4});
  stream.insert(stream.end(), second.begin(), second.end() - 1);  // the second one cut
  std::vector<Bytes> out;
  ASSERT_TRUE(vbus::unframe(stream, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Bytes{1, 2, 3}));
  EXPECT_EQ(stream.size(), 4u);
  Bytes hostile{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(vbus::unframe(hostile, out));
}

Bytes readMessage(int fd, Bytes& buffer)
{
  std::vector<Bytes> out;
  while (out.empty()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) {
      ADD_FAILURE() << "nothing from vbus within 10 s";
      return {};
    }
    uint8_t chunk[512];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      ADD_FAILURE() << "vbus closed";
      return {};
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
    EXPECT_TRUE(vbus::unframe(buffer, out));
    if (out.size() > 1) {
      ADD_FAILURE() << "more than one message at once";
    }
  }
  return out[0];
}

TEST(VbusProgram, AnswersTheHostAndPlaysItsScriptOnceTheUnitIsThere)
{
  nx::testing::Temp_dir dir("vbus_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "wait-alive 0x30\nindication 0x30 5 5 0 aabb\n");
  nx::testing::Child_process child({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_output("vbus: listening on"));
  std::string why;
  const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
  ASSERT_GE(fd, 0) << why;

  auto sendMessage = [&](const Bytes& m) {
    const Bytes bytes = vbus::frame(m);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  Bytes buffer;
  sendMessage(vbus::message(0xE001, 0x0011, {1, 0, 0, 0, 0x30}));
  EXPECT_EQ(readMessage(fd, buffer), vbus::message(0xE002, 0x0011, {1, 0, 0, 0, 0x30}));
  sendMessage(vbus::message(7, 0, {0x30}));
  EXPECT_EQ(readMessage(fd, buffer), (Bytes{1, 0, 1, 0, 0x30, 5, 5, 0, 0, 0, 0, 0, 0xAA, 0xBB}));
  ::close(fd);
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(0)) << child.errors();
  const std::string output = child.output();
  EXPECT_NE(output.find("vbus: register 0x1 filter 0x30\nvbus: alive 0x30\n"), std::string::npos) << output;
  EXPECT_NE(output.find("vbus: script done"), std::string::npos) << output;
}

// A repeating script plays its frames again and again, until the host
// leaves; the bus then ends as after any script.
TEST(VbusProgram, ARepeatingScriptPlaysUntilTheHostLeaves)
{
  nx::testing::Temp_dir dir("vbus_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "can 0x3DA 1 0 0102\nsleep 5\ncan 0x3DA 1 1 -\nsleep 5\nrepeat\n");
  nx::testing::Child_process child({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(child.wait_for_output("vbus: listening on"));
  std::string why;
  const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
  ASSERT_GE(fd, 0) << why;

  const Bytes valid{5, 0, 1, 0, 0xDA, 3, 0, 0, 1, 0, 0, 0, 1, 2};
  const Bytes invalid{5, 0, 2, 0, 0xDA, 3, 0, 0, 1, 1, 0, 0};
  std::vector<Bytes> frames;
  Bytes buffer;
  while (frames.size() < 6) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "only " << frames.size() << " frames within 10 s";
    uint8_t chunk[512];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    ASSERT_GT(n, 0);
    buffer.insert(buffer.end(), chunk, chunk + n);
    ASSERT_TRUE(vbus::unframe(buffer, frames));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], i % 2 == 0 ? valid : invalid) << i;
  }
  ::close(fd);
  ASSERT_TRUE(child.wait_for_exit());
  EXPECT_TRUE(child.exited_with(0)) << child.errors();
  EXPECT_NE(child.output().find("vbus: script repeats\n"), std::string::npos) << child.output();
}

// A host that has left is found by the bus's next send as often as by its
// reader (whichever comes first): a send that finds the host's end closed
// ends the bus as after any script, never as if the host had stopped
// reading. Shutting down only the host's reading side lets the send find it
// first every time.
TEST(VbusProgram, ASendThatFindsTheHostGoneEndsTheBusCleanly)
{
  nx::testing::Temp_dir dir("vbus_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "can 0x3DA 1 0 0102\nsleep 1\nrepeat\n");
  nx::testing::Child_process child({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(child.wait_for_output("vbus: listening on"));
  std::string why;
  const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_TRUE(child.wait_for_output("vbus: script repeats"));
  ::shutdown(fd, SHUT_RD);
  ASSERT_TRUE(child.wait_for_exit());
  ::close(fd);
  EXPECT_TRUE(child.exited_with(0)) << child.errors();
  EXPECT_EQ(child.errors().find("stopped reading"), std::string::npos) << child.errors();
}

}  // namespace
