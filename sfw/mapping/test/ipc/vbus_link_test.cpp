#include "dispatch_fixture.h"

#include "sfwhost/driver.h"
#include "frame_reader.h"
#include "unix_stream.h"

#include <nx/testing/child_process.h>
#include <nx/testing/temp_dir.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace sfw_mapping_vbus_link_test {

using sfw_mapping_dispatch_test::Rig;
using Bytes = std::vector<uint8_t>;

Bytes lengthPrefixed(const Bytes& message)
{
  const uint32_t length = static_cast<uint32_t>(message.size());
  Bytes bytes(4);
  std::memcpy(bytes.data(), &length, 4);  // little end first on this machine
  bytes.insert(bytes.end(), message.begin(), message.end());
  return bytes;
}

// The test plays the host between the mapping service and the vehicle-bus
// stand-in: sends go out on the socket, what comes in goes to the service.
TEST(MappingWithVbus, IpcAvailableRegistersAndAnnouncesTheUnitAndItsScriptedIndicationIsMapped)
{
  nx::testing::Temp_dir dir("mapping_vbus_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "wait-alive 0x30\nindication 0x30 5 5 0 aabbcc\n");
  nx::testing::Child_process vbus({SFW_MAPPING_VBUS, "--socket", socketPath, "--script", script});
  ASSERT_TRUE(vbus.wait_for_output("vbus: listening on"));
  std::string why;
  const int fd = sfwhost::connect_unix(socketPath, std::chrono::seconds(5), why);
  ASSERT_GE(fd, 0) << why;

  Rig rig;
  rig.host.setForward([fd](const sfw_mapping_test::SentMessage& sent) {
    const Bytes bytes = lengthPrefixed(sent.bytes);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  });
  std::atomic<int> received{0};
  std::thread reader([&] {
    sfwhost::Frame_reader frames;
    uint8_t chunk[1024];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) {
        return;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        return;
      }
      frames.feed(chunk, static_cast<std::size_t>(n), [&](const uint8_t* bytes, uint32_t length) {
        Bytes message(bytes, bytes + length);
        rig.service.recvIPCMessage(length, message.data());
        ++received;
      });
    }
  });

  sfwhost::Driver driver(rig.host.dispatcher());
  ASSERT_TRUE(driver.ipcStatus(0x5452564E, Wexa_IPC_State_Available));
  // Four confirmations and the indication come back.
  const bool all = nx::testing::eventually([&] { return received.load() >= 5; });
  rig.service.drain();
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
  ASSERT_TRUE(all) << vbus.output();

  const auto& inputs = rig.manager->units[0x30]->inputs;
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].fctId, 5);
  EXPECT_EQ(inputs[0].indication, ZrbInd_Changed);
  EXPECT_EQ(inputs[0].streamSize, 3u);
  EXPECT_EQ(inputs[0].firstByte, 0xAA);
  ASSERT_TRUE(vbus.wait_for_exit());
  EXPECT_TRUE(vbus.exited_with(0)) << vbus.errors();
  EXPECT_NE(vbus.output().find("vbus: register 0x9 filter 0x30\n"
                               "vbus: register 0x1 filter 0x30\n"
                               "vbus: register 0x4004 filter 0x30\n"
                               "vbus: register 0x2 filter 0x30\n"
                               "vbus: alive 0x30\n"),
            std::string::npos)
      << vbus.output();
}

}  // namespace sfw_mapping_vbus_link_test

namespace sfw_mapping_vbus_link_test {

// A bus that listens but never accepts, its backlog full: the host's
// connect gives up within its wait instead of blocking for as long as the
// bus likes.
TEST(MappingWithVbus, AConnectToABusThatNeverAcceptsEndsWithinItsWait)
{
  nx::testing::Temp_dir dir("mapping_vbus_");
  const std::string socketPath = dir.file("vbus.sock");
  const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bus, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(bus, 0), 0);
  // The backlog takes one more than its size: fill it without waiting.
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    queued.push_back(fd);
  }
  ASSERT_FALSE(queued.empty());

  std::atomic<bool> ended{false};
  std::string why;
  int fd = -2;
  std::thread host([&] {
    fd = sfwhost::connect_unix(socketPath, std::chrono::milliseconds(300), why);
    ended = true;
  });
  const bool inTime = nx::testing::eventually([&] { return ended.load(); }, std::chrono::seconds(10));
  // A connect that blocks past the bound ends once the bus goes.
  ::close(bus);
  for (const int q : queued) {
    ::close(q);
  }
  host.join();
  EXPECT_TRUE(inTime);
  EXPECT_EQ(fd, -1);
  EXPECT_NE(why.find("cannot connect to " + socketPath), std::string::npos) << why;
}

}  // namespace sfw_mapping_vbus_link_test
