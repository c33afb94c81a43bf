// The media example program end to end: started in a network namespace of
// the test's own, read over HTTP from a thread moved into that namespace.

#include <gtest/gtest.h>

#include "framing_peer.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nx::testing::Child_process;

// One fixed port does for the tests that serve: each runs its program in a network namespace of
// its own, so neither another test nor the host can hold it.
const std::string kPort = "8081";
// An album's id without its last two digits, which each test appends: with "b3" the last group has
// its 12 digits and names "Abbey Road".
const std::string kAlbum = "/media/albums/00000000-0000-4000-8000-0000000000";

// A request and what came back for it. The constructor takes only the request; a status of 0 is
// what tells that no answer arrived.
struct Exchange {
    Exchange(std::string method_, std::string target_) : method(std::move(method_)), target(std::move(target_)) {}
    std::string method;
    std::string target;
    int status = 0;
    // The answer's "Allow" and "Content-Length" headers.
    std::string allow;
    // Kept as text, so a missing header (empty) stays apart from a length of "0".
    std::string length;
    std::string body;
};

// Runs the exchanges in order on a thread inside `space`, each on a
// connection of its own; a failed exchange keeps status 0 and its error as
// the body.
void exchange_all(const nx::testing::Net_namespace& space, std::vector<Exchange>& exchanges)
{
    // Only this thread changes its namespace. It makes all the sockets and ends at the join, so
    // the test's own thread stays where it was.
    std::thread client([&] {
        try {
            // An exception that left the thread's function would end the whole test program, hence
            // the catch here and the one around each exchange.
            space.enter_this_thread();
        } catch (const std::exception& e) {
            // Needs at least one exchange. Only the first tells the error; the others keep status
            // 0 and an empty body.
            exchanges.front().body = e.what();
            return;
        }
        for (auto& exchange : exchanges) {
            // The try is inside the loop: after a failed exchange the next ones are still sent.
            try {
                Poco::Net::HTTPClientSession session("::1", static_cast<Poco::UInt16>(std::stoi(kPort)));
                session.setTimeout(Poco::Timespan(10, 0));
                Poco::Net::HTTPRequest request(exchange.method, exchange.target, Poco::Net::HTTPMessage::HTTP_1_1);
                if (exchange.method == "POST") {
                    // The length goes out with the headers, so it is set before sendRequest; 2 is
                    // the size of the "{}" written after it.
                    request.setContentLength(2);
                    session.sendRequest(request) << "{}";
                } else {
                    session.sendRequest(request);
                }
                Poco::Net::HTTPResponse response;
                std::istream& in = session.receiveResponse(response);
                exchange.status = static_cast<int>(response.getStatus());
                // With a default, a missing header reads as empty; without one, get() would throw
                // and the exchange would count as failed.
                exchange.allow = response.get("Allow", "");
                exchange.length = response.get("Content-Length", "");
                // A HEAD answer announces a length but brings no bytes. Its `body` is thus only
                // ever filled by a catch, and text in it means that the exchange failed.
                if (exchange.method != "HEAD") {
                    Poco::StreamCopier::copyToString(in, exchange.body);
                }
            } catch (const std::exception& e) {
                exchange.body = e.what();
            }
        }
    });
    // The lambda uses `exchanges` and `space` by reference, so the thread must end before this
    // returns; after the join the caller reads the results without a lock.
    client.join();
}

// For a single read; every call costs a thread and a connection. Like exchange_all it does not
// throw for a failed exchange: look at the status before the body.
Exchange get(const nx::testing::Net_namespace& space, const std::string& target)
{
    std::vector<Exchange> one{Exchange("GET", target)};
    exchange_all(space, one);
    return one.front();
}

// HEAD, GET and HEAD of `target`, again (at most three times) until both
// HEADs announce one length. Every answer carries the time it was made,
// whose digits grow now and then (at 1 s, 10 s, ...); a GET between two
// HEADs of one length is of that length too.
std::vector<Exchange> get_between_heads(const nx::testing::Net_namespace& space, const std::string& target)
{
    std::vector<Exchange> trio;
    for (int round = 0; round < 3; ++round) {
        // Each round replaces all three, so the GET returned was always made between the two HEADs
        // returned with it. If three rounds do not settle, the last trio is returned with unequal
        // lengths, and it is the caller's comparison that fails.
        trio = {Exchange("HEAD", target), Exchange("GET", target), Exchange("HEAD", target)};
        exchange_all(space, trio);
        if (trio[0].length == trio[2].length) {
            break;
        }
    }
    return trio;
}

// Throws on text that is not JSON and on JSON whose top is no object, so the tests check the
// status first and print the raw body when it is wrong.
Poco::JSON::Object::Ptr json_of(const std::string& body)
{
    Poco::JSON::Parser parser;
    return parser.parse(body).extract<Poco::JSON::Object::Ptr>();
}

// The "name" of each object of "data" (one for a single element).
std::vector<std::string> names_of(const std::string& body)
{
    // The names keep the answer's order, so comparing the lists checks the sorting too. A "data"
    // that is missing or of another type gives an empty list, just like an empty array.
    const auto answer = json_of(body);
    std::vector<std::string> names;
    if (answer->isArray("data")) {
        const auto data = answer->getArray("data");
        for (unsigned i = 0; i < data->size(); ++i) {
            names.push_back(data->getObject(i)->getValue<std::string>("name"));
        }
    } else if (answer->isObject("data")) {
        names.push_back(answer->getObject("data")->getValue<std::string>("name"));
    }
    return names;
}

// Every test gets a new namespace and a new program in it. `m_space` is declared before
// `m_program` and so is destroyed after it: the namespace object outlives the handle of the
// program running inside.
class Media_example : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_space = nx::testing::Net_namespace::create();
        if (!m_space) {
            NX_SKIP_MISSING("a network namespace of our own (root and ip)");
        }
        m_program = start();
        // A request sent before the program listens would be refused, so no test begins before
        // this line is out.
        ASSERT_TRUE(m_program->wait_for_output("media service: listening on [::1]:" + kPort + "\n"))
            << m_program->output() << m_program->errors();
    }

    // Starts the program inside the namespace but neither waits for it nor checks it: SetUp
    // expects it to listen, RefusesAPortInUse expects the same start to fail.
    std::unique_ptr<Child_process> start()
    {
        std::vector<std::string> arguments = m_space->exec_prefix();
        arguments.insert(arguments.end(), {SFW_MEDIA_EXAMPLE, kPort});
        return std::make_unique<Child_process>(arguments);
    }

    std::optional<nx::testing::Net_namespace> m_space;
    std::unique_ptr<Child_process> m_program;
};

TEST_F(Media_example, AnswersReadsThroughTheDataQuery)
{
    struct Case {
        std::string target;
        int status;
        std::vector<std::string> names;
    };
    // Targets are written as sent: "Ra%25" decodes to "Ra%", a prefix search. Sorted by name the
    // six albums end in "Revolver" and "Rocket to Russia", which is what an offset of 4 leaves.
    const std::vector<Case> cases = {
        {"/media/albums?name=Ra%25&$sortby=name", 200, {"Ramones", "Random Access Memories"}},
        {"/media/albums?$q=1977", 200, {"Rocket to Russia"}},
        {"/media/albums?$sortby=-year&$limit=2", 200, {"Random Access Memories", "Discovery"}},
        {"/media/albums?$sortby=name&$offset=4", 200, {"Revolver", "Rocket to Russia"}},
        {"/media/albums?year=1966,1969&$sortby=year", 200, {"Revolver", "Abbey Road"}},
        {"/media/albums?tags=punk&$sortby=-name", 200, {"Rocket to Russia", "Ramones"}},
        {"/media/artists?country=UK", 200, {"The Beatles"}},
        {kAlbum + "b3", 200, {"Abbey Road"}},
        {kAlbum + "B3", 200, {"Abbey Road"}},
        // A search text is literal but for "%": no album name matches.
        {"/media/albums?name=(a%2B)%2B$%25", 200, {}},
        // "%25" left after the decoding is the wildcard in every layer.
        {"/media/albums?name=Ra%2525&$sortby=name", 200, {"Ramones", "Random Access Memories"}},
        // Many wildcards cost no more than a few: answered, never 500.
        {"/media/albums?$q=%25%25%25%25%25%25Revolver", 200, {"Revolver"}},
        {"/media/albums?$q=%25%25%25%25%25e%25%25%25%25%25%25x", 200, {}},
        // A NUL byte is a byte like any other: it matches itself, none here.
        {"/media/albums?$q=Ramones%00", 200, {}},
        {"/media/albums?tags=punk%00", 200, {}},
        {"/media/albums?$q=%00", 200, {}},
        {"/media", 200, {"albums", "artists"}},
    };
    // Filled in the order of `cases`, so exchanges[i] is the answer to cases[i].
    std::vector<Exchange> exchanges;
    for (const auto& c : cases) {
        exchanges.emplace_back("GET", c.target);
    }
    exchange_all(*m_space, exchanges);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        ASSERT_EQ(exchanges[i].status, cases[i].status) << exchanges[i].body;
        EXPECT_EQ(names_of(exchanges[i].body), cases[i].names) << exchanges[i].body;
    }
    // Index 2 is the "$limit=2" case, so a case added before it moves this index. The total counts
    // all six albums, not the two sent.
    const auto paged = json_of(exchanges[2].body)->getObject("paging");
    ASSERT_FALSE(paged.isNull());
    EXPECT_EQ(paged->getValue<int>("total"), 6);
}

TEST_F(Media_example, AnswersFaultsWithTheirStatus)
{
    struct Case {
        std::string target;
        int status;
        std::string message;
    };
    // An id ending in "c1" is well formed but names no album: 404. With "b1x" the last group has
    // 13 digits, so the query itself is invalid: 400, as for a path outside "/media".
    const std::vector<Case> cases = {
        {"/media/nothing", 404, "resource unknown"},
        {kAlbum + "c1", 404, "not_found"},
        {kAlbum + "b1x", 400, "invalid query"},
        {"/other/albums", 400, "invalid query"},
        {"/", 400, "invalid query"},
    };
    std::vector<Exchange> exchanges;
    for (const auto& c : cases) {
        exchanges.emplace_back("GET", c.target);
    }
    exchange_all(*m_space, exchanges);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        ASSERT_EQ(exchanges[i].status, cases[i].status) << exchanges[i].body;
        // A fault's "message" is at the top of the answer, not inside "data".
        EXPECT_EQ(json_of(exchanges[i].body)->getValue<std::string>("message"), cases[i].message);
    }
}

// A peer hides a request ("GET /media/artists") in the framing of another:
// beside a second length, in a body the length does not count, in a body
// the refusal does not read. It is never answered; ambiguous framing gets
// 400 (501 for a coding other than chunked) and the connection's end.
TEST_F(Media_example, NeverAnswersARequestHiddenInTheFraming)
{
    std::string output;
    // The peer runs in the program's namespace too, as the port can be reached only there. If it
    // fails, the map is empty and the size check below prints its output.
    const auto answers = sfw_examples_test::run_framing_peer(m_space->exec_prefix(), kPort,
                                                             "/media/albums?$limit=1", "/media/artists", output);
    // Must name exactly the cases the peer prints, since the counts are compared. The empty status
    // of "cl-list" accepts any answer or none, but the connection must still end.
    sfw_examples_test::expect_framing(answers,
                                      {
                                          {"cl-te", "400", true},
                                          {"te-cl", "400", true},
                                          {"get-cl-te", "400", true},
                                          {"cl-cl", "400", true},
                                          {"get-cl-cl", "400", true},
                                          {"cl-list", "", true},
                                          {"cl-space", "400", true},
                                          {"te-list", "501", true},
                                          {"te-identity", "400", true},
                                          {"unread-body", "405", true},
                                          {"unread-chunked", "405", true},
                                      },
                                      output);
    // Asked for openly, the hidden target is answered: it is a real resource, and the program
    // still serves after all the cases.
    EXPECT_EQ(get(*m_space, "/media/artists").status, 200);
}

// Without "$expand" an album holds its artist as a name and a URI; with it the artist's own
// fields, such as "country", are in the album's answer.
TEST_F(Media_example, ResolvesTheArtistReference)
{
    const Exchange plain = get(*m_space, kAlbum + "b3");
    ASSERT_EQ(plain.status, 200) << plain.body;
    const auto artist = json_of(plain.body)->getObject("data")->getObject("artist");
    ASSERT_FALSE(artist.isNull()) << plain.body;
    EXPECT_EQ(artist->getValue<std::string>("name"), "The Beatles");
    EXPECT_EQ(artist->getValue<std::string>("uri"), "/media/artists/00000000-0000-4000-8000-0000000000a2");

    const Exchange expanded = get(*m_space, kAlbum + "b3?$expand=artist");
    ASSERT_EQ(expanded.status, 200) << expanded.body;
    EXPECT_EQ(json_of(expanded.body)->getObject("data")->getObject("artist")->getValue<std::string>("country"),
              "UK");
}

TEST_F(Media_example, IsReadOnlyAndStopsOnSigterm)
{
    std::vector<Exchange> exchanges = {Exchange("POST", "/media/albums"), Exchange("DELETE", kAlbum + "b1")};
    exchange_all(*m_space, exchanges);
    for (const auto& refused : exchanges) {
        EXPECT_EQ(refused.status, 405) << refused.method << " " << refused.body;
        EXPECT_EQ(refused.allow, "GET, HEAD");
    }
    // The length a HEAD announces must be the size of the body that GET sends. The two HEADs are
    // compared first, so a trio that never settled shows as such.
    const auto read = get_between_heads(*m_space, "/media/albums");
    EXPECT_EQ(read[0].status, 200) << read[0].body;
    EXPECT_TRUE(read[0].body.empty());
    EXPECT_EQ(read[0].length, read[2].length);
    EXPECT_EQ(read[0].length, std::to_string(read[1].body.size())) << read[1].body;
    EXPECT_EQ(names_of(read[1].body).size(), 6U) << read[1].body;

    m_program->kill(SIGTERM);
    ASSERT_TRUE(m_program->wait_for_exit());
    EXPECT_TRUE(m_program->exited_with(0)) << m_program->exit_code();
    EXPECT_NE(m_program->output().find("media service: stopped\n"), std::string::npos) << m_program->output();
}

TEST_F(Media_example, StopsWhileClientsRead)
{
    // The stop comes while readers hold kept-alive connections and requests
    // are in flight: every answer before it is whole, and the program ends
    // cleanly (a connection thread left reading freed data would show under
    // the sanitizers).
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            try {
                // The namespace belongs to a thread, so each reader enters it for itself.
                m_space->enter_this_thread();
            } catch (const std::exception&) {
                ++wrong;
                return;
            }
            // Unlike in exchange_all, one session serves all of a reader's requests, so its
            // connection is kept open between them and is there when the stop comes.
            Poco::Net::HTTPClientSession session("::1", static_cast<Poco::UInt16>(std::stoi(kPort)));
            session.setTimeout(Poco::Timespan(10, 0));
            while (!done) {
                try {
                    Poco::Net::HTTPRequest request("GET", "/media/albums?$sortby=name&$expand=artist",
                                                   Poco::Net::HTTPMessage::HTTP_1_1);
                    session.sendRequest(request);
                    Poco::Net::HTTPResponse response;
                    std::string body;
                    // The body is read to its end before the next request goes out on the same
                    // connection.
                    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
                    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK && names_of(body).size() == 6) {
                        ++answered;
                    } else {
                        ++wrong;
                    }
                } catch (const std::exception&) {
                    // Refused or cut off by the stop.
                    session.reset();
                    // Once the program is gone each try fails at once; the pause keeps the readers
                    // from spinning until `done` is set.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
    }
    // The signal waits for 40 good answers, so that it meets readers already at work. The result
    // is kept and checked only after the joins.
    const bool busy = nx::testing::eventually([&] { return answered >= 40; });
    m_program->kill(SIGTERM);
    const bool ended = m_program->wait_for_exit();
    // Set only after the wait for the exit, so the readers go on asking during the whole stop.
    done = true;
    // Joined before the first ASSERT: one that failed earlier would leave the test with running
    // threads, and destroying those ends the whole test program.
    for (auto& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(busy) << answered << " answers";
    ASSERT_TRUE(ended);
    // Counts complete answers with a wrong status or number of albums, and readers that could not
    // enter the namespace; exchanges cut off by the stop are not in it.
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(m_program->exited_with(0)) << m_program->exit_code() << m_program->errors();
    EXPECT_NE(m_program->output().find("media service: stopped\n"), std::string::npos) << m_program->output();
}

TEST_F(Media_example, RefusesAPortInUse)
{
    // The same namespace and port as the program SetUp started, which holds the port already.
    auto second = start();
    ASSERT_TRUE(second->wait_for_exit());
    // A port that cannot be had gives 1, while bad arguments give 2 (see RefusesBadOnes).
    EXPECT_TRUE(second->exited_with(1)) << second->exit_code();
    EXPECT_NE(second->errors().find("media service: cannot listen on [::1]:" + kPort), std::string::npos)
        << second->errors();
    EXPECT_EQ(get(*m_space, "/media/albums/id").status, 200);
}

// Without the fixture: the program ends before it listens, so this needs no namespace and also
// runs where the other tests are skipped.
TEST(Media_example_arguments, RefusesBadOnes)
{
    // Zero, no number, above 65535, a number with text after it, and one argument too many.
    const std::vector<std::vector<std::string>> cases = {{"0"}, {"x"}, {"70000"}, {"8081x"}, {"1", "2"}};
    for (const auto& extra : cases) {
        std::vector<std::string> arguments{SFW_MEDIA_EXAMPLE};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Child_process program(arguments);
        ASSERT_TRUE(program.wait_for_exit()) << extra.front();
        EXPECT_TRUE(program.exited_with(2)) << extra.front() << ": " << program.exit_code();
        EXPECT_FALSE(program.errors().empty()) << extra.front();
        EXPECT_EQ(program.output().find("listening"), std::string::npos) << extra.front();
    }
}

} // namespace
