// The bus program beside the example host sfw-host (--vbus), the host
// running the service registry in a network namespace of its own.

#include <nx/testing/child_process.h>
#include <nx/testing/netns.h>
#include <nx/testing/skip.h>
#include <nx/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vbus_host_program_test {

using nx::testing::Child_process;

class HostWithBus : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_space = nx::testing::Net_namespace::create();
    if (!m_space) {
      NX_SKIP_MISSING("a network namespace of our own (root and ip)");
    }
    ASSERT_TRUE(nx::testing::add_dummy_link(*m_space, "sr0", {"fd00:58::1/64"}));
    m_socket = m_dir.file("vbus.sock");
  }

  std::unique_ptr<Child_process> bus(const std::string& script)
  {
    auto program = std::make_unique<Child_process>(
        std::vector<std::string>{VBUS_PROGRAM, "--socket", m_socket, "--script", m_dir.write("script", script)});
    EXPECT_TRUE(program->wait_for_output("vbus: listening on")) << program->errors();
    return program;
  }

  std::unique_ptr<Child_process> host()
  {
    std::vector<std::string> arguments = m_space->exec_prefix();
    arguments.insert(arguments.end(), {SFW_HOST_PROGRAM, "--registry", SFW_REGISTRY_LIBRARY, "--external-ip",
                                       "fd00:58::1", "--vbus", m_socket});
    return std::make_unique<Child_process>(arguments);
  }

  nx::testing::Temp_dir m_dir{"host_vbus_"};
  std::string m_socket;
  std::optional<nx::testing::Net_namespace> m_space;
};

TEST_F(HostWithBus, TheBusIsAvailableAfterTheStartItsMessagesAreRaisedAndTheHostsStopEndsIt)
{
  auto vbus = bus("event 0x10\ncan 0x123 1 0 0a0b\n");
  auto program = host();
  const std::string raised = "host: ipc in 0x5 14 bytes raised\n";
  ASSERT_TRUE(program->wait_for_output(raised)) << program->output() << program->errors() << vbus->errors();
  // The link delivers from its own thread as soon as it is up, so the host's
  // "connected" line may come after the first messages it raised.
  ASSERT_TRUE(program->wait_for_output("host: vbus connected " + m_socket + "\n")) << program->output();
  const std::string seen = program->output();
  const std::size_t started = seen.find("host: start 1\n");
  const std::size_t connected = seen.find("host: vbus connected " + m_socket + "\n");
  const std::size_t available = seen.find("host: ipc status 0x5452564E available raised\n");
  const std::size_t event = seen.find("host: ipc in 0x6 12 bytes raised\n");
  ASSERT_NE(started, std::string::npos) << seen;
  ASSERT_NE(connected, std::string::npos) << seen;
  ASSERT_NE(available, std::string::npos) << seen;
  ASSERT_NE(event, std::string::npos) << seen;
  EXPECT_LT(started, connected);
  EXPECT_LT(available, event);
  EXPECT_LT(event, seen.find(raised));

  program->kill(SIGTERM);
  ASSERT_TRUE(program->wait_for_exit());
  EXPECT_TRUE(program->exited_with(0)) << program->output() << program->errors();
  const std::string after = program->output();
  const std::size_t unavailable = after.find("host: ipc status 0x5452564E unavailable raised\n");
  ASSERT_NE(unavailable, std::string::npos) << after;
  EXPECT_LT(unavailable, after.find("host: stop 1\n"));
  // The host closed the stream: the bus ends well.
  ASSERT_TRUE(vbus->wait_for_exit());
  EXPECT_TRUE(vbus->exited_with(0)) << vbus->errors();
}

TEST_F(HostWithBus, ABusThatGoesIsUnavailableAndTheHostServesOn)
{
  auto vbus = bus("");
  auto program = host();
  ASSERT_TRUE(program->wait_for_output("host: ipc status 0x5452564E available raised\n")) << program->output();
  vbus->kill(SIGTERM);
  ASSERT_TRUE(vbus->wait_for_exit());
  ASSERT_TRUE(program->wait_for_output("host: ipc status 0x5452564E unavailable raised\n")) << program->output();
  program->kill(SIGTERM);
  ASSERT_TRUE(program->wait_for_exit());
  EXPECT_TRUE(program->exited_with(0)) << program->output() << program->errors();
  EXPECT_NE(program->output().find("host: stop 1\n"), std::string::npos);
}

}  // namespace vbus_host_program_test
