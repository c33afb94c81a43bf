// The host's side of the vehicle-bus link: against the bus program, and
// against a made-up bus that sends bad frames or stops reading.

#include "vbus/bus.h"
#include "vbus_link.h"

#include <nx/testing/child_process.h>
#include <nx/testing/temp_dir.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vbus_host_link_test {

using sfwhost::Vbus_link;
using vbus::Bytes;

// What the link reported, in order: "available", "unavailable" or the
// message bytes.
class Recorder : public Vbus_link::Listener {
public:
  struct Event {
    std::string state;
    Bytes message;
  };

  void ipc_status(uint32_t module_address, Wexa_IPC_States_t state) override
  {
    EXPECT_EQ(module_address, Vbus_link::bus_address);
    add({state == Wexa_IPC_State_Available ? "available" : "unavailable", {}});
  }
  void ipc_message(uint32_t sender, const uint8_t* message, uint32_t length) override
  {
    EXPECT_EQ(sender, Vbus_link::bus_address);
    add({"", Bytes(message, message + length)});
  }

  bool wait_for(size_t count)
  {
    return nx::testing::wait_until(m_mutex, m_changed, [&] { return m_events.size() >= count; });
  }
  bool wait_unavailable()
  {
    return nx::testing::wait_until(m_mutex, m_changed,
                                   [&] { return !m_events.empty() && m_events.back().state == "unavailable"; });
  }
  std::vector<Event> events()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

private:
  void add(Event event)
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

// The framework's way to send: a buffer from the host, then the send.
Wexa_IPC_Results_t hostSend(const Vbus_link& link, const Bytes& message, uint32_t target = Vbus_link::bus_address)
{
  uint8_t* buffer = nullptr;
  const Wexa_IPC_Results_t acquired =
      Vbus_link::acquire_buffer(&link, static_cast<uint32_t>(message.size()), &buffer);
  if (acquired != Wexa_IPC_Result_Success) {
    return acquired;
  }
  std::memcpy(buffer, message.data(), message.size());
  return Vbus_link::send_message(&link, target, 0x4D415053, static_cast<uint32_t>(message.size()), buffer);
}

// A listening socket the test plays the bus on.
class FakeBus {
public:
  explicit FakeBus(const std::string& path)
  {
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(m_listener, 1), 0);
  }
  ~FakeBus()
  {
    if (m_peer >= 0) {
      ::close(m_peer);
    }
    ::close(m_listener);
  }
  bool accept()
  {
    m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_peer >= 0;
  }
  void write(const Bytes& bytes)
  {
    ASSERT_EQ(::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // For bytes the link may already have hung up on.
  void offer(const Bytes& bytes) { (void)::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

private:
  int m_listener = -1;
  int m_peer = -1;
};

Bytes lengthThen(uint32_t length, Bytes rest = {})
{
  Bytes bytes{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
              static_cast<uint8_t>(length >> 24)};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

TEST(HostLink, WithTheBusProgramSendsAreConfirmedScriptedMessagesArriveAndItsEndIsUnavailable)
{
  nx::testing::Temp_dir dir("host_link_");
  const std::string socketPath = dir.file("vbus.sock");
  const std::string script = dir.write("script", "wait-alive 0x30\nindication 0x30 5 5 0 aabbcc\n");
  nx::testing::Child_process bus({VBUS_PROGRAM, "--socket", socketPath, "--script", script});
  Recorder recorder;
  Vbus_link link({socketPath, std::chrono::seconds(30), std::chrono::seconds(5)}, recorder);
  std::string why;
  ASSERT_TRUE(link.start(why)) << why;

  // Registration of id 1 for unit 0x30 with handle 7, then the unit's start.
  const Bytes registration = vbus::message(0xE001, 7, {1, 0, 0, 0, 0x30, 0, 0, 0});
  EXPECT_EQ(hostSend(link, registration), Wexa_IPC_Result_Success);
  EXPECT_EQ(hostSend(link, vbus::message(7, 0, {0x30})), Wexa_IPC_Result_Success);
  ASSERT_TRUE(recorder.wait_for(3)) << bus.output() << bus.errors();
  bus.kill(SIGTERM);
  ASSERT_TRUE(recorder.wait_unavailable());

  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].state, "available");
  EXPECT_EQ(events[1].message, vbus::message(0xE002, 7, {1, 0, 0, 0, 0x30, 0, 0, 0}));
  EXPECT_EQ(events[2].message, vbus::message(1, 1, {0x30, 5, 5, 0}, {0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(events[3].state, "unavailable");
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(hostSend(link, registration), Wexa_IPC_Result_Fail);
  ASSERT_TRUE(bus.wait_for_exit());
  EXPECT_NE(bus.output().find("vbus: register 0x1 filter 0x30\nvbus: alive 0x30\n"), std::string::npos)
      << bus.output();
}

// Frames out of bounds end the stream after what came whole before them;
// a frame that arrives a byte at a time is taken whole.
TEST(HostLink, FramesOutOfBoundsEndTheStreamAndSplitFramesAreJoined)
{
  const Bytes whole = vbus::message(6, 3, {0x10, 0x00}, {1, 2, 3});
  Bytes byByte = lengthThen(static_cast<uint32_t>(whole.size()), whole);
  const struct {
    const char* name;
    Bytes bad;
  } cases[] = {
      {"empty message", lengthThen(0)},
      {"11 bytes, short of a header", lengthThen(11, Bytes(11, 0))},
      {"1 MiB and a byte", lengthThen(Vbus_link::max_message + 1)},
      {"length 0xFFFFFFFF", lengthThen(0xFFFFFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nx::testing::Temp_dir dir("host_link_");
    FakeBus bus(dir.file("bus.sock"));
    Recorder recorder;
    Vbus_link link({dir.file("bus.sock"), std::chrono::seconds(5), std::chrono::seconds(5)}, recorder);
    std::string why;
    ASSERT_TRUE(link.start(why)) << why;
    ASSERT_TRUE(bus.accept());
    for (uint8_t byte : byByte) {
      bus.write({byte});
    }
    bus.write(c.bad);
    // After the bad one: never read, and the link may have closed already.
    bus.offer(lengthThen(static_cast<uint32_t>(whole.size()), whole));
    ASSERT_TRUE(recorder.wait_unavailable());
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].state, "available");
    EXPECT_EQ(events[1].message, whole);
    EXPECT_EQ(events[2].state, "unavailable");
  }
}

// A bus that takes no more bytes is dropped within the send wait, never
// waited for: the send fails and the listener hears unavailable.
TEST(HostLink, ABusThatStopsReadingIsDroppedWithinTheSendWait)
{
  nx::testing::Temp_dir dir("host_link_");
  FakeBus bus(dir.file("bus.sock"));
  Recorder recorder;
  Vbus_link link({dir.file("bus.sock"), std::chrono::seconds(5), std::chrono::milliseconds(200)}, recorder);
  std::string why;
  ASSERT_TRUE(link.start(why)) << why;
  ASSERT_TRUE(bus.accept());
  Bytes big(Vbus_link::max_message, 0x55);
  big[0] = 4;
  const auto before = std::chrono::steady_clock::now();
  int sent = 0;
  while (hostSend(link, big) == Wexa_IPC_Result_Success) {
    ASSERT_LT(++sent, 64) << "the socket took 64 MiB unread";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  ASSERT_TRUE(recorder.wait_unavailable());
  EXPECT_FALSE(link.connected());
  link.stop();
  EXPECT_EQ(recorder.events().size(), 2u);
}

TEST(HostLink, TheHostFunctionsRefuseWhatTheBusCannotTake)
{
  nx::testing::Temp_dir dir("host_link_");
  FakeBus bus(dir.file("bus.sock"));
  Recorder recorder;
  Vbus_link link({dir.file("bus.sock"), std::chrono::seconds(5), std::chrono::seconds(5)}, recorder);
  const Bytes good = vbus::message(4, 1, {0x30, 5, 1, 0});
  uint8_t* buffer = nullptr;
  // Not connected yet.
  EXPECT_EQ(Vbus_link::acquire_buffer(&link, 12, &buffer), Wexa_IPC_Result_Fail);
  EXPECT_EQ(Vbus_link::send_message(&link, Vbus_link::bus_address, 0, 12, good.data()), Wexa_IPC_Result_Fail);
  std::string why;
  ASSERT_TRUE(link.start(why)) << why;
  ASSERT_TRUE(bus.accept());
  EXPECT_FALSE(link.start(why));
  EXPECT_NE(why.find("started before"), std::string::npos) << why;

  const struct {
    const char* name;
    const void* context;
    uint32_t target;
    uint32_t length;
    const uint8_t* message;
  } refused[] = {
      {"no link", nullptr, Vbus_link::bus_address, 12, good.data()},
      {"another module", &link, 0x12345678, 12, good.data()},
      {"no message", &link, Vbus_link::bus_address, 12, nullptr},
      {"short of a header", &link, Vbus_link::bus_address, 11, good.data()},
      {"past 1 MiB", &link, Vbus_link::bus_address, Vbus_link::max_message + 1, good.data()},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Vbus_link::send_message(r.context, r.target, 0, r.length, r.message), Wexa_IPC_Result_Fail) << r.name;
  }
  EXPECT_EQ(Vbus_link::acquire_buffer(&link, Vbus_link::max_message + 1, &buffer), Wexa_IPC_Result_Fail);
  EXPECT_EQ(Vbus_link::acquire_buffer(&link, 12, nullptr), Wexa_IPC_Result_Fail);
  EXPECT_EQ(Vbus_link::acquire_buffer(nullptr, 12, &buffer), Wexa_IPC_Result_Fail);
  EXPECT_EQ(hostSend(link, good), Wexa_IPC_Result_Success);
  link.stop();
  ASSERT_EQ(recorder.events().size(), 2u);
  EXPECT_EQ(recorder.events()[1].state, "unavailable");
}

TEST(HostLink, NoBusWithinTheConnectWaitIsAStartFailureNamingThePath)
{
  nx::testing::Temp_dir dir("host_link_");
  Recorder recorder;
  Vbus_link link({dir.file("none.sock"), std::chrono::milliseconds(200), std::chrono::seconds(1)}, recorder);
  std::string why;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.start(why));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_NE(why.find(dir.file("none.sock")), std::string::npos) << why;
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace vbus_host_link_test
