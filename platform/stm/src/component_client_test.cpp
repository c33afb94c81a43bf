#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ara/stm/component_client.h"
#include "ara/stm/test_hook.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Waiting for the second sequence number is enough for both states, because the test also expects
// them to arrive in the order of announcement. The callback confirms with result 0, and that 0
// must come back in the recorded confirmation.
TEST(StmStandIn, CallbackRunsOnClientThreadAndConfirmationIsRecorded)
{
    std::mutex mutex;
    std::vector<std::pair<unsigned int, std::string>> heard;
    std::thread::id callback_thread;
    auto client = ara::stm::createComponentClient(
        "comp", [&](const ara::stm::ComponentClient& self, unsigned int sequence, const std::string& state) {
            {
                // The lock covers only the record and is released before the confirmation, so the
                // confirming call never runs with the test's mutex held.
                std::lock_guard lock(mutex);
                heard.emplace_back(sequence, state);
                callback_thread = std::this_thread::get_id();
            }
            self.confirmComponentState(sequence, state, 0);
        });
    const auto first = ara::stm::test::announce("kPrepSD");
    const auto second = ara::stm::test::announce("kOn");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(second, 5s));
    std::lock_guard lock(mutex);
    // Fatal on purpose: the next lines index heard[0] and heard[1].
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], std::make_pair(first, std::string("kPrepSD")));
    EXPECT_EQ(heard[1], std::make_pair(second, std::string("kOn")));
    EXPECT_NE(callback_thread, std::this_thread::get_id());
    const auto confirmations = ara::stm::test::confirmations();
    // Only the last entry is compared, so the list may hold more than the two confirmations made
    // here.
    ASSERT_GE(confirmations.size(), 2u);
    EXPECT_EQ(confirmations.back(), (ara::stm::test::Confirmation{"comp", second, "kOn", 0}));
}

// The inner block ends the client's life before the announcement. The wait is therefore expected
// to run out, which costs the test its full 100 ms, and the counter must still be 0 afterwards. An
// empty component name and an empty callback must both throw at creation.
TEST(StmStandIn, DestroyedClientHearsNothingAndBadArgumentsAreRefused)
{
    int calls = 0;
    {
        auto client =
            ara::stm::createComponentClient("gone", [&](auto&, unsigned int, const std::string&) { ++calls; });
    }
    const auto sequence = ara::stm::test::announce("kOn");
    EXPECT_FALSE(ara::stm::test::wait_confirmed(sequence, 100ms));
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(ara::stm::createComponentClient("", [](auto&, unsigned int, const std::string&) {}),
                 std::invalid_argument);
    EXPECT_THROW(ara::stm::createComponentClient("x", nullptr), std::invalid_argument);
}

// A component that lets its client go from within the client's own callback
// (at a shutdown state, say): the client cannot wait for its own thread, so
// the thread ends after that call, and the process goes on.
TEST(StmStandIn, AClientDestroyedFromItsOwnCallbackDoesNotWaitForItself)
{
    std::unique_ptr<ara::stm::ComponentClient> client;
    std::promise<std::thread::id> destroyed;
    client = ara::stm::createComponentClient("self", [&](auto&, unsigned int, const std::string&) {
        // Runs on the client's own thread while the test still holds the variable by reference.
        // The promise is fulfilled only after reset() has returned, so a destructor that waited
        // for its own thread would show up as a timeout below.
        client.reset();
        destroyed.set_value(std::this_thread::get_id());
    });
    ara::stm::test::announce("kShutdown");
    // Taking the future after the announcement loses nothing: the promise keeps its value even if
    // the callback has already set it.
    auto done = destroyed.get_future();
    // Must be fatal, since done.get() on the next line would block without limit if the callback
    // had never finished.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());

    // Later clients are heard as before.
    auto next = ara::stm::createComponentClient("next", [](const ara::stm::ComponentClient& self,
                                                           unsigned int sequence, const std::string& state) {
        self.confirmComponentState(sequence, state, 0);
    });
    EXPECT_TRUE(ara::stm::test::wait_confirmed(ara::stm::test::announce("kOn"), 10s));
}

// A tester outside the process: a datagram socket of its own, bound so the
// stand-in can answer.
class Outside_tester {
public:
    // Binds a path of its own, because an answer can go only to a sender that has an address. The
    // checks here are EXPECT, as the fatal ASSERT macros cannot be used in a constructor.
    Outside_tester(const std::string& own_path, std::string control_path) : m_control(std::move(control_path))
    {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const auto address = address_of(own_path);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    }
    ~Outside_tester() { ::close(m_socket); }

    // True when the whole text went out as one datagram. Empty text works too: sendto returns 0,
    // which equals the size, and the peer receives a datagram of length zero.
    bool send(const std::string& text) const
    {
        const auto address = address_of(m_control);
        return ::sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof(address)) == static_cast<ssize_t>(text.size());
    }

    // Takes one datagram, waiting up to 5 seconds. A timeout or an error comes back as text in
    // parentheses, so a missing answer fails the caller's comparison with a readable message
    // instead of hanging the test.
    std::string receive() const
    {
        pollfd entry{m_socket, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) {
            return "(nothing)";
        }
        char buffer[256];
        const ssize_t count = ::recv(m_socket, buffer, sizeof(buffer), 0);
        return count < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(count));
    }

    // Static, so that the check made as another user can build an address without a tester. The
    // address starts zeroed and at most size - 1 bytes are copied, which keeps the path
    // terminated.
    static sockaddr_un address_of(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        return address;
    }

private:
    std::string m_control;
    int m_socket = -1;
};

// Covers the socket's whole life: present with mode 0600 once the client exists, answering in the
// order announced then confirmed, refusing bad names, and gone after the inner block has destroyed
// the client.
TEST(StmStandIn, StatesAnnouncedFromOutsideThroughTheControlSocket)
{
    nx::testing::Temp_dir dir;
    const std::string control = dir.file("stm.sock");
    ::setenv("NX_STM_CONTROL", control.c_str(), 1);
    {
        std::mutex mutex;
        std::vector<std::pair<unsigned int, std::string>> heard;
        auto client = ara::stm::createComponentClient(
            "comp", [&](const ara::stm::ComponentClient& self, unsigned int sequence, const std::string& state) {
                {
                    std::lock_guard lock(mutex);
                    heard.emplace_back(sequence, state);
                }
                self.confirmComponentState(sequence, state, 0);
            });
        struct stat status {};
        ASSERT_EQ(::stat(control.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        // The mask drops the file type bits and leaves the permission bits.
        EXPECT_EQ(status.st_mode & 0777, 0600U);

        Outside_tester tester(dir.file("tester.sock"), control);
        ASSERT_TRUE(tester.send("kPrepSD"));
        const std::string announced = tester.receive();
        ASSERT_TRUE(announced.starts_with("announced ")) << announced;
        // The prefix "announced " is 10 characters long. For "announced 7 kPrepSD" the next space
        // is at 11, so substr(10, 1) yields "7". The real number depends on earlier announcements
        // in the process, which is why it is read and not assumed.
        const std::string sequence = announced.substr(10, announced.find(' ', 10) - 10);
        EXPECT_EQ(announced, "announced " + sequence + " kPrepSD");
        EXPECT_EQ(tester.receive(), "confirmed comp " + sequence + " kPrepSD 0");
        ASSERT_TRUE(tester.send("kOn"));
        const std::string next = std::to_string(std::stoul(sequence) + 1);
        EXPECT_EQ(tester.receive(), "announced " + next + " kOn");
        EXPECT_EQ(tester.receive(), "confirmed comp " + next + " kOn 0");
        {
            // The confirmation already received was sent after the callback stored its entry, so
            // both entries are there. The block releases the mutex before it is locked again
            // further down.
            std::lock_guard lock(mutex);
            EXPECT_EQ(heard, (std::vector<std::pair<unsigned int, std::string>>{
                                 {std::stoul(sequence), "kPrepSD"}, {std::stoul(next), "kOn"}}));
        }

        // One case for each way to break the rule: empty, characters outside the set (the third
        // holds a backslash), and 65 letters, one more than allowed.
        for (const std::string& bad : {std::string(), std::string("kOn; reboot"), std::string("k\\nOn"),
                                      std::string(65, 'k')}) {
            SCOPED_TRACE(bad);
            ASSERT_TRUE(tester.send(bad));
            EXPECT_EQ(tester.receive(), "refused a state is 1 to 64 letters, digits or underscores");
        }
        // Nobody else may announce: the socket is the owner's alone.
        if (::geteuid() == 0) {
            // Changing the user needs root. The callable yields true when sendto did not deliver
            // its 3 bytes.
            EXPECT_EQ(nx::testing::run_as_nobody([&] {
                          const int other = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                          const auto address = Outside_tester::address_of(control);
                          const bool sent = ::sendto(other, "kOn", 3, 0, reinterpret_cast<const sockaddr*>(&address),
                                                     sizeof(address)) == 3;
                          ::close(other);
                          return !sent;
                      }),
                      0);
        }
        // Still the two valid states: nothing that was refused reached the callback.
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard.size(), 2U);
    }
    // Gone with the last client.
    EXPECT_NE(::access(control.c_str(), F_OK), 0);
    ::unsetenv("NX_STM_CONTROL");
    // Comes last, so that a run without root still makes all the other checks before it is
    // reported as skipped.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to check that nobody else may announce");
    }
}

// The folder "missing" does not exist, so bind fails and the constructor's exception must pass
// through createComponentClient. A try block is used because the exact message is compared,
// including the variable's name, the path and the failing step.
TEST(StmStandIn, ControlSocketThatCannotBeMadeRefusesTheClient)
{
    nx::testing::Temp_dir dir;
    ::setenv("NX_STM_CONTROL", dir.file("missing/stm.sock").c_str(), 1);
    try {
        auto client = ara::stm::createComponentClient("comp", [](auto&, unsigned int, const std::string&) {});
        ADD_FAILURE() << "created";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "NX_STM_CONTROL " + dir.file("missing/stm.sock") + ": bind: No such file or directory");
    }
    ::unsetenv("NX_STM_CONTROL");
}

} // namespace
