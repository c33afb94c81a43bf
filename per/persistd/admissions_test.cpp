// The admission of connections in process, on socket pairs whose peers the
// test names: shares per process and per user, refusals answered on their
// own connection, and a full table's hand-over to a newcomer.
#include "admissions.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/socket.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"

namespace persistency {
namespace {

using configuration_helper::JsonSocket;
using configuration_helper::Socket;
using nlohmann::json;
using namespace std::chrono_literals;
using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;

struct Who {
    uid_t uid;
    pid_t pid;
};

// The daemon's side after the opening: each admitted connection is kept
// with its lease and answered "Ok", and its lease is told how to end it, as
// the request server does.
class Kept_connections {
public:
    void admit(Accepted_connection connection, kvs_backend::Connection_lease lease)
    {
        {
            const std::lock_guard guard(mutex);
            order.push_back(connection.peer_uid);
            processes.push_back(connection.peer_pid);
        }
        if (before) {
            before(connection.peer_pid);
        }
        std::shared_ptr<JsonSocket> socket = std::move(connection.socket);
        lease->on_close([held = std::weak_ptr<JsonSocket>(socket)] {
            if (const auto open = held.lock()) {
                open->shutdown();
            }
        });
        lease->on_end_check([held = std::weak_ptr<JsonSocket>(socket)] {
            const auto open = held.lock();
            return !open || !open->connected() || open->peer_hung_up();
        });
        {
            // Kept before its client hears of it, so that the test finds
            // its lease once the answer came.
            const std::lock_guard guard(mutex);
            kept.push_back({socket, lease});
        }
        socket->send(configuration_helper::JsonGenerator(word::response, word::ok));
    }
    kvs_backend::Connection_lease lease(std::size_t index)
    {
        const std::lock_guard guard(mutex);
        return kept.at(index).lease;
    }
    // The connection's end, as its request server's thread runs out: its
    // socket, then its lease and place go.
    void forget(std::size_t index)
    {
        Kept gone;
        {
            const std::lock_guard guard(mutex);
            gone = std::move(kept.at(index));
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
        }
        gone.socket.reset();
        gone.lease.reset();
    }
    void clear()
    {
        const std::lock_guard guard(mutex);
        kept.clear();
        order.clear();
        processes.clear();
    }
    // The users and processes of the connections admitted, in the order of
    // admission.
    std::vector<uid_t> admitted()
    {
        const std::lock_guard guard(mutex);
        return order;
    }
    std::vector<pid_t> admitted_processes()
    {
        const std::lock_guard guard(mutex);
        return processes;
    }
    // Runs at the start of each admission, with the connection's process.
    std::function<void(pid_t)> before;

private:
    struct Kept {
        std::shared_ptr<JsonSocket> socket;
        kvs_backend::Connection_lease lease;
    };
    std::mutex mutex;
    std::vector<Kept> kept;
    std::vector<uid_t> order;
    std::vector<pid_t> processes;
};

class Admissions_test : public ::testing::Test {
protected:
    // Small tables, and an opening deadline no row waits for.
    static Admission_limits small()
    {
        Admission_limits limits;
        limits.connections = 4;
        limits.connections_per_user = 3;
        limits.connections_per_process = 3;
        limits.readers = 8;
        limits.readers_per_user = 8;
        limits.readers_per_process = 8;
        limits.opening_deadline = 60s;
        return limits;
    }

    void TearDown() override
    {
        gate.open();
        restart();
    }

    // Every connection ended, and the admissions as new.
    void restart()
    {
        admissions.reset();
        kept.clear();
        clients.clear();
        admissions = started();
    }

    std::unique_ptr<Admissions> started()
    {
        return std::make_unique<Admissions>(
            limits,
            [this](Accepted_connection connection, const configuration_helper::JsonParser&,
                   kvs_backend::Connection_lease lease) { kept.admit(std::move(connection), std::move(lease)); });
    }

    // A connection of `who` handed to the admissions; the test keeps the
    // client's end.
    Socket& connect(const Who& who)
    {
        const std::lock_guard guard(clients_mutex);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            throw std::system_error(errno, std::system_category(), "socketpair");
        }
        clients.push_back(std::make_unique<Socket>(pair[1]));
        Accepted_connection connection;
        connection.socket = std::make_unique<JsonSocket>(std::make_unique<Socket>(pair[0]));
        connection.peer_uid = who.uid;
        connection.peer_pid = who.pid;
        connection.descriptor = pair[0];
        admissions->start(std::move(connection));
        return *clients.back();
    }

    // The reply to an opening sent on a new connection of `who`.
    json open(const Who& who, const std::string& port)
    {
        Socket& client = connect(who);
        send_opening(client, port);
        return reply(client);
    }

    static void send_opening(Socket& client, const std::string& port)
    {
        const std::string text = json{{"type", "kvs"}, {"app_id", "app"}, {"port_name", port}}.dump();
        const auto length = static_cast<std::uint32_t>(text.size());
        client.sendl(&length, sizeof length, 0);
        client.sendl(text.data(), text.size(), 0);
    }

    static json reply(Socket& client)
    {
        // An opening left unread fails the row instead of holding the test.
        const timeval bound{10, 0};
        ::setsockopt(client.get_raw(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        std::uint32_t answer = 0;
        if (::recv(client.get_raw(), &answer, sizeof answer, MSG_WAITALL) != sizeof answer) {
            return nullptr;
        }
        std::string reply(answer, '\0');
        if (::recv(client.get_raw(), reply.data(), answer, MSG_WAITALL) != static_cast<ssize_t>(answer)) {
            return nullptr;
        }
        return json::parse(reply, nullptr, false);
    }

    // Whether the daemon ended the connection of the client's end `index`.
    bool ended(std::size_t index) const
    {
        pollfd end{clients.at(index)->get_raw(), POLLIN, 0};
        char byte = 0;
        return ::poll(&end, 1, 0) == 1 && ::recv(end.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    Admission_limits limits = small();
    nx::testing::Gate gate;
    Kept_connections kept;
    std::mutex clients_mutex;
    std::vector<std::unique_ptr<Socket>> clients;
    std::unique_ptr<Admissions> admissions = started();
};

const json ok = {{"Response", "Ok"}};

// A user's processes together hold its share; the refusal answers that
// opening alone, and another user still finds a place.
TEST_F(Admissions_test, AUsersProcessesHoldItsShareAndAnotherUserFindsAPlace)
{
    ASSERT_EQ(open({1000, 1}, "a"), ok);
    ASSERT_EQ(open({1000, 2}, "b"), ok);
    ASSERT_EQ(open({1000, 3}, "c"), ok);
    const json refused = open({1000, 4}, "d");
    EXPECT_EQ(refused["Response"], "Nok");
    EXPECT_EQ(refused["Data"], "CannotCreateNewThread");
    EXPECT_EQ(refused["Cause"],
              "too many connections: at most 3 of one process, 3 of one user, 4 in all; user 1000 holds its share "
              "of 3 places");
    EXPECT_EQ(open({1001, 1}, "e"), ok);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(ended(i)) << i;
    }
    // Room again once one goes.
    kept.clear();
    EXPECT_EQ(open({1000, 4}, "d"), ok);
}

// Where a share is full, a newcomer that holds fewer takes the place of the
// longest-idle connection of whom holds the most, at least two more than
// the newcomer: with every place taken, of the user holding the most (for a
// newcomer of a user under its share); with the newcomer's user's share
// full, of that user's process holding the most (for a newcomer process of
// that user). A silent one before its opening, or an admitted one between
// requests, never one being served.
TEST_F(Admissions_test, AFullShareHandsTheLongestIdlePlaceOfWhomHoldsTheMostToANewcomer)
{
    enum class Kind { silent, admitted, serving };
    struct Held {
        Who who;
        Kind kind;
    };
    struct Row {
        const char* name;
        std::vector<Held> held;
        Who newcomer;
        // Index into `held` of the connection closed; -1: the newcomer is
        // refused, with this cause.
        int closed;
        const char* cause = "";
    };
    const std::vector<Row> rows{
        {"one being served is passed over",
         {{{1000, 1}, Kind::serving},
          {{1000, 1}, Kind::admitted},
          {{1001, 1}, Kind::admitted},
          {{1001, 1}, Kind::admitted}},
         {1002, 1},
         1},
        {"a silent one that waits longest",
         {{{1000, 1}, Kind::silent},
          {{1001, 1}, Kind::admitted},
          {{1001, 2}, Kind::admitted},
          {{1000, 2}, Kind::silent}},
         {1002, 1},
         0},
        {"of the user holding the most, though another's is older",
         {{{1000, 1}, Kind::admitted},
          {{1001, 1}, Kind::admitted},
          {{1001, 2}, Kind::admitted},
          {{1001, 3}, Kind::silent}},
         {1002, 1},
         1},
        {"not between users holding alike",
         {{{1000, 1}, Kind::admitted},
          {{1000, 2}, Kind::admitted},
          {{1001, 1}, Kind::admitted},
          {{1001, 2}, Kind::admitted}},
         {1000, 3},
         -1,
         "all 4 places are taken"},
        {"a user's second process, from its first holding the user's share",
         {{{1000, 1}, Kind::admitted}, {{1000, 1}, Kind::admitted}, {{1000, 1}, Kind::admitted}},
         {1000, 2},
         0},
        {"a silent one of that process, passing over one being served",
         {{{1000, 1}, Kind::serving}, {{1000, 1}, Kind::silent}, {{1000, 1}, Kind::admitted}},
         {1000, 2},
         1},
        {"of the user's process holding the most, though another's is older",
         {{{1000, 2}, Kind::admitted}, {{1000, 1}, Kind::admitted}, {{1000, 1}, Kind::admitted}},
         {1000, 3},
         1},
        {"not between processes holding alike",
         {{{1000, 1}, Kind::admitted}, {{1000, 1}, Kind::admitted}, {{1000, 2}, Kind::admitted}},
         {1000, 2},
         -1,
         "user 1000 holds its share of 3 places"},
        {"not when every place of the user is in use",
         {{{1000, 1}, Kind::serving}, {{1000, 1}, Kind::serving}, {{1000, 1}, Kind::serving}},
         {1000, 2},
         -1,
         "user 1000 holds its share of 3 places"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t admitted = 0;
        const std::size_t first = clients.size();
        for (const auto& held : row.held) {
            if (held.kind == Kind::silent) {
                connect(held.who);
                continue;
            }
            ASSERT_EQ(open(held.who, "p" + std::to_string(clients.size())), ok);
            if (held.kind == Kind::serving) {
                kept.lease(admitted)->serving(true);
            }
            ++admitted;
        }
        const json reply = open(row.newcomer, "newcomer");
        if (row.closed < 0) {
            EXPECT_EQ(reply["Response"], "Nok");
            EXPECT_NE(reply.value("Cause", "").find(row.cause), std::string::npos) << reply;
        } else {
            EXPECT_EQ(reply, ok);
        }
        for (std::size_t i = 0; i < row.held.size(); ++i) {
            const bool closed = static_cast<int>(i) == row.closed;
            if (closed) {
                EXPECT_TRUE(nx::testing::eventually([&] { return ended(first + i); })) << i;
            } else {
                EXPECT_FALSE(ended(first + i)) << i;
            }
        }
        restart();
    }
}

// The readers of openings by the same rules: a user's second process finds
// readers free beside its first one's share, and where its user's share is
// full, its newcomer process is read in the place of the longest-silent
// connection of the process reading the most.
TEST_F(Admissions_test, AUsersNextProcessIsReadWhileItsOtherProcessesHoldEveryReaderTheyMay)
{
    limits.connections = 16;
    limits.connections_per_user = 16;
    limits.connections_per_process = 16;
    limits.readers = 8;
    limits.readers_per_user = 4;
    limits.readers_per_process = 2;
    restart();
    // The first holds both readers it may, and two more wait behind them.
    for (int i = 0; i < 4; ++i) {
        connect({1000, 1});
    }
    EXPECT_EQ(open({1000, 2}, "second"), ok);
    // A second process like it: every reader of the user taken.
    for (int i = 0; i < 4; ++i) {
        connect({1000, 2});
    }
    EXPECT_EQ(open({1000, 3}, "third"), ok);
    // The longest-silent reader of the user's processes reading the most
    // was closed for it: the first process's oldest.
    EXPECT_TRUE(nx::testing::eventually([&] { return ended(0); }));
    EXPECT_FALSE(ended(1));
}

// Each opening is admitted on its reader's thread, so that a process's
// burst, all of it held in its admission, holds up neither another user's
// opening nor another process's of the same user.
TEST_F(Admissions_test, AnotherUsersOrProcesssOpeningIsAdmittedWhileABurstIsHeld)
{
    const std::pair<const char*, Who> others[] = {
        {"another user", {1001, 5}},
        {"another process of the user", {1000, 3}},
    };
    // Room for all: nothing is handed over.
    limits.connections = 16;
    limits.connections_per_user = 16;
    limits.connections_per_process = 8;
    limits.readers_per_user = 4;
    limits.readers_per_process = 2;
    restart();
    for (const auto& [name, other] : others) {
        SCOPED_TRACE(name);
        // Each row's own gate, held by the admissions of the burst's two
        // processes, and opened as the row ends before its replies are
        // waited for.
        const auto held = std::make_shared<nx::testing::Gate>();
        struct Opened {
            std::shared_ptr<nx::testing::Gate> gate;
            ~Opened() { gate->open(); }
        };
        kept.before = [held](pid_t pid) {
            if (pid == 1 || pid == 2) {
                held->pass();
            }
        };
        std::vector<std::future<json>> replies;
        const Opened opened{held};
        replies.push_back(std::async(std::launch::async, [this] { return open({1000, 1}, "first"); }));
        for (const std::string port : {"second", "third"}) {
            replies.push_back(std::async(std::launch::async, [this, port] { return open({1000, 2}, port); }));
        }
        ASSERT_TRUE(held->wait_held(3));
        EXPECT_EQ(open(other, "other"), ok);
        held->open();
        for (auto& each : replies) {
            EXPECT_EQ(each.get(), ok);
        }
        restart();
        kept.before = {};
    }
}

// A connection handed over to a newcomer leaves at once, whatever it waits
// for (its opening, a reader, its admission beside another one held): its
// socket is shut down and no thread of it stays.
TEST_F(Admissions_test, AConnectionHandedOverLeavesAtOnceWhateverItWaitsFor)
{
    enum class Waits { for_its_opening, for_a_reader, beside_an_admission };
    struct Row {
        const char* name;
        Waits waits;
        // The process whose admission is held: another one, or the one of
        // the connection meant (whose reader it then holds).
        pid_t held;
        // Threads of the admissions once it left: the one held in its
        // admission, and those reading the silent connections.
        std::size_t threads;
    };
    const Row rows[] = {
        {"silent, read for its opening", Waits::for_its_opening, 9, 3},
        {"queued unread behind its process's admission", Waits::for_a_reader, 1, 2},
        {"read and admitted beside another admission of its user held", Waits::beside_an_admission, 9, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        limits = small();
        limits.readers_per_process = row.waits == Waits::for_a_reader ? 1 : 8;
        restart();
        const auto held = std::make_shared<nx::testing::Gate>();
        struct Opened {
            std::shared_ptr<nx::testing::Gate> gate;
            ~Opened() { gate->open(); }
        };
        kept.before = [held, &row](pid_t pid) {
            if (pid == row.held) {
                held->pass();
            }
        };
        std::vector<std::future<json>> replies;
        const Opened opened{held};
        // The user's share of three: the one held in its admission, then the
        // connection meant and one after it (younger) of the process that
        // holds the most, at least two more than the newcomer.
        replies.push_back(std::async(std::launch::async, [this, &row] { return open({1000, row.held}, "held"); }));
        ASSERT_TRUE(held->wait_held(1));
        const std::size_t meant = clients.size();
        if (row.waits == Waits::beside_an_admission) {
            replies.push_back(std::async(std::launch::async, [this] { return open({1000, 1}, "meant"); }));
            ASSERT_EQ(replies.back().get(), ok);
        } else {
            connect({1000, 1});
        }
        connect({1000, 1});
        connect({1000, 2});
        EXPECT_TRUE(nx::testing::eventually([&] { return ended(meant); }));
        EXPECT_FALSE(ended(meant + 1));
        EXPECT_TRUE(nx::testing::eventually([&] { return admissions->threads() == row.threads; }))
            << admissions->threads() << " threads";
        held->open();
        // Their clients' ends are read no more before they go.
        for (auto& each : replies) {
            if (each.valid()) {
                each.wait();
            }
        }
        restart();
        kept.before = {};
    }
}

// A process at its share ends one of its connections and opens the next at
// once, before that connection's thread has run out and given its place
// back, where its ended connections already stand a share beside its
// places (they stop counting at once only up to that): the newcomer waits
// for a place and is admitted (it was refused for a connection that was
// gone). While none of the process's connections has ended it is refused at
// once; when no place comes back within the wait, it is refused then.
TEST_F(Admissions_test, ANewcomerWaitsForThePlaceOfAConnectionOfItsProcessThatEnded)
{
    struct Row {
        const char* name;
        bool hangs_up;
        bool gives_back;
    };
    const Row rows[] = {
        {"its client hung up, and the place comes back", true, true},
        {"none has ended", false, false},
        {"one ended, but its place does not come back in time", true, false},
    };
    limits.ended_place_wait = 1500ms;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        const Who who{1000, 1};
        for (const std::string port : {"a", "b", "c"}) {
            ASSERT_EQ(open(who, port), ok);
        }
        if (row.hangs_up) {
            for (std::size_t i = 0; i < 3; ++i) {
                clients.at(i).reset();
            }
            for (const std::string port : {"d", "e", "f"}) {
                ASSERT_EQ(open(who, port), ok);
            }
            clients.at(3).reset();
        }
        const auto asked = std::chrono::steady_clock::now();
        auto newcomer = std::async(std::launch::async, [this, &who] { return open(who, "g"); });
        if (row.gives_back) {
            EXPECT_TRUE(nx::testing::eventually([&] { return admissions->awaiting_places() == 1; }));
            kept.forget(0);
            EXPECT_EQ(newcomer.get(), ok);
            continue;
        }
        const json refused = newcomer.get();
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(refused["Response"], "Nok");
        EXPECT_EQ(refused["Data"], "CannotCreateNewThread");
        if (row.hangs_up) {
            EXPECT_GE(took, limits.ended_place_wait);
        } else {
            EXPECT_LT(took, limits.ended_place_wait);
        }
        EXPECT_EQ(admissions->awaiting_places(), 0U);
    }
}

// A process holds its user's whole share with connections each serving a
// request (their threads held meanwhile), and is killed: the user's next
// process is admitted at once, up to the whole share, while those threads
// have yet to run out and give the places back.
TEST_F(Admissions_test, AUsersNextProcessTakesTheShareOfAKilledProcessAtOnce)
{
    const Who killed{1000, 1};
    for (const std::string port : {"a", "b", "c"}) {
        ASSERT_EQ(open(killed, port), ok);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        kept.lease(i)->serving(true);
        clients.at(i).reset();
    }
    const Who next{1000, 2};
    for (const std::string port : {"a", "b", "c"}) {
        EXPECT_EQ(open(next, port), ok) << port;
    }
    EXPECT_EQ(admissions->awaiting_places(), 0U);
}

// A queued connection whose client hung up leaves the queue at once: its
// process, at its share with it, has its next connection taken in and read.
TEST_F(Admissions_test, AQueuedConnectionWhoseClientHungUpLeavesAtOnce)
{
    limits.readers_per_process = 1;
    restart();
    const Who who{1000, 1};
    ASSERT_EQ(open(who, "a"), ok);
    // Read for its opening, holding the process's one reader.
    Socket& read = connect(who);
    // Queued behind it, the process's share full; then its client goes.
    connect(who);
    clients.back().reset();
    auto next = std::async(std::launch::async, [this, &who] { return open(who, "next"); });
    send_opening(read, "read");
    EXPECT_EQ(reply(read), ok);
    EXPECT_EQ(next.get(), ok);
}

} // namespace
} // namespace persistency
