// The capability query bytes, the result cache, the INI reader and the
// settings, without a server.

#include "protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <tuple>

#include "buffer_communicator.h"
#include "configuration.h"
#include "engine.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "policy_decision_point.h"
#include "qlt_logging.h"

namespace capability_query_if {
namespace {

using Bytes = std::vector<std::uint8_t>;
using mbrt_socket::testing::Buffer_communicator;

// GoogleTest builds a new fixture for each test, so each one starts with its own log capture and
// protocol object.
class Capability_protocol : public ::testing::Test {
protected:
    // Runs before the test body, so a logger exists when the code under test writes to it.
    void SetUp() override { qlt_logging::QLTLogging::CreateLogger("QLTT"); }
    nx::testing::Log_capture m_log;
    CapabilityQueryProtocol m_protocol;
};

// Compares exact bytes, because a round trip alone would still pass if the builder and the reader
// changed their layout in the same way.
TEST_F(Capability_protocol, golden_requests)
{
    // In order: type 1; length 1 and "d"; length 3 and "tcp"; two-byte length 2 and "sv"; two-byte
    // length 0 for the empty resource; length 3 and "get".
    EXPECT_EQ(m_protocol.ConstructActionQueryMsg({"d", "tcp", "sv", "", "get"}),
              (Bytes{0x01, 0x01, 0x64, 0x03, 0x74, 0x63, 0x70, 0x00, 0x02, 0x73, 0x76, 0x00, 0x00, 0x03, 0x67, 0x65, 0x74}));
    // An empty field still sends its length, so 8 bytes remain: one for the type, one each for
    // domain, protocol and action, and two each for service and resource.
    EXPECT_EQ(m_protocol.ConstructActionQueryMsg({}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    // The port closes the request without a length of its own, high byte first: 0x1F90, or 8080,
    // goes out as 0x1F, 0x90.
    EXPECT_EQ(m_protocol.ConstructServiceOfferingQueryMsg({"d", "u", "s", 0x1F90}),
              (Bytes{2, 1, 'd', 1, 'u', 0, 1, 's', 0x1F, 0x90}));
    // The level request carries no protocol.
    EXPECT_EQ(m_protocol.ConstructSecurityLevelQueryMsg({"d", "tcp", "s", 1}), (Bytes{3, 1, 'd', 0, 1, 's', 0, 1}));
    // After the type and four zero bytes of lengths come port 2 as 0, 2 and the level WILDCARD as
    // 8.
    EXPECT_EQ(m_protocol.ConstructServerCapabilitiesQueryMsg({"", "", "", 2, WILDCARD}),
              (Bytes{5, 0, 0, 0, 0, 0, 2, 8}));
    EXPECT_EQ(m_protocol.ConstructReloadManifestsMsg(), (Bytes{6}));

    // Tries each kind of length at or just past its limit. 255 bytes fit and add to the 8 fixed
    // ones; 256 cannot be written in one length byte, and the result is no message rather than a
    // shortened one.
    EXPECT_EQ(m_protocol.ConstructActionQueryMsg({std::string(255, 'd'), "", "", "", ""}).size(), 8u + 255u);
    EXPECT_TRUE(m_protocol.ConstructActionQueryMsg({std::string(256, 'd'), "", "", "", ""}).empty());
    EXPECT_TRUE(m_log.contains_text("Trying to insert too long string. Maximum length for the field: 255"));
    EXPECT_TRUE(m_protocol.ConstructServiceOfferingQueryMsg({"", "", std::string(65536, 's'), 0}).empty());
    EXPECT_TRUE(m_log.contains_text("Maximum length for the field: 65535"));
}

TEST_F(Capability_protocol, answers)
{
    // One case: the bytes of the answer, the expected return value and the verdict expected
    // afterwards.
    struct Verdict {
        Bytes bytes;
        int result;
        bool verdict;
    };
    // Byte 2 is no verdict and the last case has no byte at all; both must fail and leave false.
    for (const auto& c : {Verdict{{1}, 0, true}, Verdict{{0}, 0, false}, Verdict{{2}, -1, false}, Verdict{{}, -1, false}}) {
        Buffer_communicator communicator(c.bytes);
        // Starts as the opposite of the expected verdict, so the check passes only if the reader
        // really writes it, on failure too.
        bool verdict = !c.verdict;
        EXPECT_EQ(m_protocol.ReadQueryResponse(communicator, verdict), c.result);
        EXPECT_EQ(verdict, c.verdict);
    }

    // The entry "old" is there before the first read, to show that new entries go behind it.
    std::vector<ClientCapability> clients{{"old", "", "", "", ""}};
    ECapabilityQueryStatus status = WRONG_QUERY;
    // No count follows this status, so a single byte is a complete answer.
    Buffer_communicator no_match(Bytes{2});
    EXPECT_EQ(m_protocol.ReadClientCapabilitiesQueryResponse(no_match, status, clients), 0);
    EXPECT_EQ(status, NO_MATCHING_CAPABILITIES);
    // Status 1, count 2, then "a", "p", "s", an empty resource and "x". The seven zeros are the
    // lengths of a second entry with all fields empty. Together with "old" that makes 3, and the
    // first entry read is at index 1.
    Buffer_communicator two({1, 0, 2, 1, 'a', 1, 'p', 0, 1, 's', 0, 0, 1, 'x', 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(m_protocol.ReadClientCapabilitiesQueryResponse(two, status, clients), 0);
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[1].domain, "a");
    EXPECT_EQ(clients[1].action, "x");
    // Announces two entries but ends one byte into the second. The first is complete and is added,
    // so 3 becomes 4 although the call fails.
    Buffer_communicator cut({1, 0, 2, 1, 'a', 1, 'p', 0, 1, 's', 0, 0, 1, 'x', 0});
    EXPECT_EQ(m_protocol.ReadClientCapabilitiesQueryResponse(cut, status, clients), -1);
    EXPECT_EQ(clients.size(), 4u); // what was read stays

    std::vector<ServerCapability> servers;
    // A server entry has a port and a level where a client entry has resource and action: 0x75,
    // 0x25 is the port and 3 is CONFIDENTIAL.
    Buffer_communicator server({1, 0, 1, 1, 'd', 1, 'p', 0, 1, 's', 0x75, 0x25, 3});
    EXPECT_EQ(m_protocol.ReadServerCapabilitiesQueryResponse(server, status, servers), 0);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].port, 0x7525);
    EXPECT_EQ(servers[0].securityLevel, CONFIDENTIAL);
    // 7 is no known status. The call still returns 0 and expects no count after it; the problem
    // shows only in status and in the log.
    Buffer_communicator odd_status(Bytes{7});
    EXPECT_EQ(m_protocol.ReadServerCapabilitiesQueryResponse(odd_status, status, servers), 0);
    EXPECT_EQ(status, WRONG_QUERY);
    EXPECT_TRUE(m_log.contains_text("ConvertCapabilityQueryStatusFromByte: Invalid value"));
    EXPECT_EQ(m_protocol.ConvertSecurityLevelFromByte(5), INCONCLUSIVE);
    EXPECT_EQ(CapabilityQueryProtocol::ConvertSecurityLevelToByte(INCONCLUSIVE), 0);
}

// The cache's half reads back, field for field, every request the client half
// builds, and the whole request.
TEST_F(Capability_protocol, the_cache_half_reads_the_client_requests)
{
    // Goes through the interface, so the calls below are the virtual ones a user of the interface
    // makes.
    const CapabilityQueryProtocolIf& protocol = m_protocol;
    {
        const QueryAction sent{"d", "tcp", "sv", "", "get"};
        Buffer_communicator wire(protocol.ConstructActionQueryMsg(sent));
        EXPECT_EQ(protocol.ReadQueryType(wire), ACTION_QUERY);
        // Filled with "x" so that the empty resource has to be written as empty; a reader that
        // skipped it would leave "x" behind.
        QueryAction read{"x", "x", "x", "x", "x"};
        EXPECT_EQ(protocol.ReadActionQueryMsg(wire, read), 0);
        EXPECT_EQ(std::tie(read.domain, read.protocol, read.service, read.resource, read.action),
                  std::tie(sent.domain, sent.protocol, sent.service, sent.resource, sent.action));
        // The reader must take the whole request, since a byte left in the stream would be taken
        // for the type of the next one.
        EXPECT_EQ(wire.left(), 0u);
    }
    {
        // 300 is 0x012C and needs both bytes of the service length, so a one-byte length or
        // swapped bytes would show here.
        const QueryService sent{"d", "udp", std::string(300, 's'), 0x1F90};
        Buffer_communicator wire(protocol.ConstructServiceOfferingQueryMsg(sent));
        EXPECT_EQ(protocol.ReadQueryType(wire), SERVICE_OFFERING_QUERY);
        QueryService read;
        EXPECT_EQ(protocol.ReadServiceOfferingQueryMsg(wire, read), 0);
        EXPECT_EQ(std::tie(read.domain, read.protocol, read.service, read.port),
                  std::tie(sent.domain, sent.protocol, sent.service, sent.port));
        EXPECT_EQ(wire.left(), 0u);
    }
    {
        // No protocol travels: the reader leaves the record's own.
        Buffer_communicator wire(protocol.ConstructSecurityLevelQueryMsg({"d", "tcp", "s", 1}));
        EXPECT_EQ(protocol.ReadQueryType(wire), SECURITY_LEVEL_QUERY);
        QueryService read{"", "kept", "", 0};
        EXPECT_EQ(protocol.ReadSecurityLevelQueryMsg(wire, read), 0);
        EXPECT_EQ(read.domain, "d");
        EXPECT_EQ(read.protocol, "kept");
        EXPECT_EQ(read.service, "s");
        EXPECT_EQ(read.port, 1);
        EXPECT_EQ(wire.left(), 0u);
    }
    {
        const ClientCapability sent{"d", "p", "s", "r", "a"};
        Buffer_communicator wire(protocol.ConstructClientCapabilitiesQueryMsg(sent));
        EXPECT_EQ(protocol.ReadQueryType(wire), CLIENT_CAPABILITIES_QUERY);
        ClientCapability read;
        EXPECT_EQ(protocol.ReadClientCapabilitiesQueryMsg(wire, read), 0);
        EXPECT_EQ(std::tie(read.domain, read.protocol, read.service, read.resource, read.action),
                  std::tie(sent.domain, sent.protocol, sent.service, sent.resource, sent.action));
        EXPECT_EQ(wire.left(), 0u);
    }
    {
        const ServerCapability sent{"d", "p", "s", 0x7525, WILDCARD};
        Buffer_communicator wire(protocol.ConstructServerCapabilitiesQueryMsg(sent));
        EXPECT_EQ(protocol.ReadQueryType(wire), SERVER_CAPABILITIES_QUERY);
        ServerCapability read;
        EXPECT_EQ(protocol.ReadServerCapabilitiesQueryMsg(wire, read), 0);
        EXPECT_EQ(std::tie(read.domain, read.protocol, read.service, read.port, read.securityLevel),
                  std::tie(sent.domain, sent.protocol, sent.service, sent.port, sent.securityLevel));
        EXPECT_EQ(wire.left(), 0u);
    }
    // A reload request has nothing after its type byte, so reading the type is all there is to do.
    Buffer_communicator reload(protocol.ConstructReloadManifestsMsg());
    EXPECT_EQ(protocol.ReadQueryType(reload), RELOAD_MANIFESTS);
}

TEST_F(Capability_protocol, the_cache_half_refuses_what_is_no_request)
{
    struct Type_case {
        Bytes bytes;
        EQueryType type;
    };
    // 0 and 9 lie on either side of the known bytes 1 to 6. The empty list gives a stream that
    // ends before a type arrives.
    for (const auto& c : {Type_case{{6}, RELOAD_MANIFESTS}, Type_case{{9}, INVALID_QUERY},
                          Type_case{{0}, INVALID_QUERY}, Type_case{{}, SOCKET_CLOSED}}) {
        Buffer_communicator wire(c.bytes);
        // The empty case has no first byte to print, and indexing the empty vector would be
        // undefined, so -1 is shown instead.
        EXPECT_EQ(m_protocol.ReadQueryType(wire), c.type) << (c.bytes.empty() ? -1 : c.bytes[0]);
    }

    // Cut short: failure (1), logged, with what was read kept.
    QueryAction action;
    // The type byte is left out because this reader starts after it. The domain is "d", the
    // protocol is empty, and the service claims 5 bytes but has one.
    Buffer_communicator cut_action(Bytes{1, 'd', 0, 0, 5, 's'});
    EXPECT_EQ(m_protocol.ReadActionQueryMsg(cut_action, action), 1);
    EXPECT_EQ(action.domain, "d");
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kError, "Invalid ActionQuery was received."));

    QueryService service;
    // The four zeros are the lengths of empty domain, protocol and service; 0x1F is the first of
    // two port bytes, and the second does not come.
    Buffer_communicator no_port(Bytes{0, 0, 0, 0, 0x1F});
    EXPECT_EQ(m_protocol.ReadServiceOfferingQueryMsg(no_port, service), 1);
    EXPECT_FALSE(m_log.contains(ara::log::LogLevel::kError, "Invalid ServiceOfferingQuery was received."));

    ServerCapability server;
    // Everything up to port 1 is there, but the level byte is absent.
    Buffer_communicator no_level(Bytes{0, 0, 0, 0, 0, 1});
    EXPECT_EQ(m_protocol.ReadServerCapabilitiesQueryMsg(no_level, server), 1);
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kError, "Invalid ServerCapabilitiesQuery was received."));
}

// The cache's answers, read back by the client half.
TEST_F(Capability_protocol, the_cache_half_builds_answers_the_client_reads)
{
    EXPECT_EQ(m_protocol.ConstructQueryResponse(true), Bytes{1});
    EXPECT_EQ(m_protocol.ConstructQueryResponse(false), Bytes{0});
    EXPECT_EQ(m_protocol.ConstructSecurityQueryResponse(CONFIDENTIAL), Bytes{3});
    EXPECT_EQ(m_protocol.ConstructSecurityQueryResponse(INCONCLUSIVE), Bytes{0});

    const std::vector<ClientCapability> clients{{"a", "p", "s", "", "x"}, {"b", "", "t", "r", ""}};
    // The entries are passed on purpose: with this status they must not appear in the answer.
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(NO_MATCHING_CAPABILITIES, clients, 100), Bytes{2});
    // An empty list with status OK is still a full answer, with a count of 0 after the status.
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(OK, {}, 100), (Bytes{1, 0, 0}));
    // Comes to 24 bytes: 1 for the status, 2 for the count, 11 for the first entry and 10 for the
    // second. The limit checks below build on this size.
    const auto answer = m_protocol.ConstructClientCapabilitiesQueryResponse(OK, clients, 100);
    Buffer_communicator client_wire(answer);
    ECapabilityQueryStatus status = WRONG_QUERY;
    std::vector<ClientCapability> read;
    EXPECT_EQ(m_protocol.ReadClientCapabilitiesQueryResponse(client_wire, status, read), 0);
    EXPECT_EQ(status, OK);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].service, "t");
    EXPECT_EQ(read[1].resource, "r");
    EXPECT_EQ(client_wire.left(), 0u);

    // Exactly the maximum goes out; one byte over becomes "too many results".
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(OK, clients, answer.size()), answer);
    // The limit is now 23, so the log reads 24 > 23. The list is dropped as a whole, not shortened
    // until it fits.
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(OK, clients, answer.size() - 1), Bytes{3});
    EXPECT_TRUE(m_log.contains_text("Max size of the message exceeded: " + std::to_string(answer.size()) + " > " +
                                    std::to_string(answer.size() - 1)));
    // An entry that does not fit its fields spoils the whole answer.
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(OK, {{std::string(256, 'd'), "", "", "", ""}}, 1000),
              Bytes{0});
    EXPECT_TRUE(m_log.contains_text("Could not insert ClientCapability due to invalid parameter"));
    // More entries than the count field holds are not cut off unannounced.
    EXPECT_EQ(m_protocol.ConstructClientCapabilitiesQueryResponse(OK, std::vector<ClientCapability>(0x10000), 1u << 30),
              Bytes{3});

    const std::vector<ServerCapability> servers{{"d", "p", "s", 0x7525, AUTHENTIC}};
    const auto server_answer = m_protocol.ConstructServerCapabilitiesQueryResponse(OK, servers, 100);
    EXPECT_EQ(server_answer, (Bytes{1, 0, 1, 1, 'd', 1, 'p', 0, 1, 's', 0x75, 0x25, 2}));
    Buffer_communicator server_wire(server_answer);
    std::vector<ServerCapability> servers_read;
    EXPECT_EQ(m_protocol.ReadServerCapabilitiesQueryResponse(server_wire, status, servers_read), 0);
    ASSERT_EQ(servers_read.size(), 1u);
    EXPECT_EQ(servers_read[0].securityLevel, AUTHENTIC);
    // Here the caller chose the status, and the entry is left out just as when the limit is
    // exceeded.
    EXPECT_EQ(m_protocol.ConstructServerCapabilitiesQueryResponse(TOO_MANY_RESULTS, servers, 100), Bytes{3});
}

TEST_F(Capability_protocol, result_cache_bound_and_order)
{
    CapabilityQueryCache cache(2);
    const QueryAction action{"d", "p", "s", "r", "a"};
    const QueryService service{"d", "p", "s", 1};
    // Results of three kinds compete for two places. The bound covers them together, so the third
    // store pushes out the oldest, which is the action.
    cache.StoreActionPermittedResult(action, true);
    cache.StoreServicePermittedResult(service, true);
    cache.StoreSecurityLevelResult(service, AUTHENTIC);
    bool allowed = false;
    EXPECT_FALSE(cache.GetActionPermittedResult(action, allowed));
    EXPECT_TRUE(m_log.contains_text("CapabilityQueryCache: max size exceeded, removing oldest query result"));
    EXPECT_TRUE(cache.GetServicePermittedResult(service, allowed));
    // The port belongs to the key: with port 2 nothing is found, though the other fields match.
    EXPECT_FALSE(cache.GetServicePermittedResult({"d", "p", "s", 2}, allowed));
    SecurityLevel level = NONE;
    // Permission and level of the same service are separate results, so storing one did not
    // replace the other.
    EXPECT_TRUE(cache.GetSecurityLevelResult(service, level));
    EXPECT_EQ(level, AUTHENTIC);

    CapabilityQueryCache newest(3);
    newest.StoreActionPermittedResult(action, true);
    // The same question with the opposite answer: a lookup has to return the later one.
    newest.StoreActionPermittedResult(action, false);
    EXPECT_TRUE(newest.GetActionPermittedResult(action, allowed));
    EXPECT_FALSE(allowed);
    // Taken before the emptying, this number plays the part of a question that is still under way
    // while the cache is cleared. Storing its answer afterwards would bring an outdated result
    // back.
    const auto before = newest.Generation();
    newest.ClearCache();
    EXPECT_FALSE(newest.GetActionPermittedResult(action, allowed));
    // Answers asked before the emptying are not kept after it; those asked
    // after it are.
    newest.StoreActionPermittedResult(action, true, before);
    newest.StoreServicePermittedResult(service, true, before);
    newest.StoreSecurityLevelResult(service, AUTHENTIC, before);
    EXPECT_FALSE(newest.GetActionPermittedResult(action, allowed));
    EXPECT_FALSE(newest.GetServicePermittedResult(service, allowed));
    EXPECT_FALSE(newest.GetSecurityLevelResult(service, level));
    // The same result is accepted with the current number, which shows that the refusals above
    // came from the old number and not from the question.
    newest.StoreActionPermittedResult(action, true, newest.Generation());
    EXPECT_TRUE(newest.GetActionPermittedResult(action, allowed));

    CapabilityQueryCache empty(2);
    empty.ClearCache();
    EXPECT_TRUE(m_log.contains_text("CapabilityQueryCache: Cache cleared"));

    // With room for two, a third entry evicts the older of two answers to
    // one action: the newer one stays.
    CapabilityQueryCache duplicates(2);
    duplicates.StoreActionPermittedResult(action, true);
    duplicates.StoreActionPermittedResult(action, false);
    duplicates.StoreServicePermittedResult(service, true);
    // Set to true so that the false checked below has to come from the lookup.
    allowed = true;
    EXPECT_TRUE(duplicates.GetActionPermittedResult(action, allowed));
    EXPECT_FALSE(allowed);
    EXPECT_TRUE(duplicates.GetServicePermittedResult(service, allowed));

    // A bound of zero or less turns the cache off: stores leave nothing behind, and lookups miss.
    for (int bound : {0, -1}) {
        CapabilityQueryCache disabled(bound);
        disabled.StoreActionPermittedResult(action, true);
        disabled.StoreServicePermittedResult(service, true);
        disabled.StoreSecurityLevelResult(service, AUTHENTIC);
        // Counted anew in each round, because the capture already holds earlier misses. Each of
        // the three lookups must add one.
        const auto misses = m_log.count("CapabilityQueryCache: No result for");
        EXPECT_FALSE(disabled.GetActionPermittedResult(action, allowed)) << bound;
        EXPECT_FALSE(disabled.GetServicePermittedResult(service, allowed)) << bound;
        EXPECT_FALSE(disabled.GetSecurityLevelResult(service, level)) << bound;
        EXPECT_EQ(m_log.count("CapabilityQueryCache: No result for"), misses + 3) << bound;
    }
}

TEST_F(Capability_protocol, ini_reader_and_settings)
{
    const nx::testing::Temp_dir folder("query_ini_");
    ini_file_reader::IniFileReader reader;
    auto collected = std::make_shared<ini_file_reader::Settings>();
    const auto path = folder.write("a.ini", "  # comment\r\n[ section ]\r\ntimeout = 5000\r\nname = a b\r\na=b=c\r\n=x\r\nk=\r\n"
                                            "flag\r\ntimeout=1\r\n" + std::string(1000, 'z'));
    // The result counts lines, not settings: the comment, the section header and the repeated key
    // are among the ten. The last line has exactly 1000 characters and is still accepted.
    EXPECT_EQ(reader.ReadIniFile(path, collected), 10);
    // The later timeout=1 does not replace this value: for a repeated key the first one stays.
    EXPECT_EQ((*collected)["timeout"], "5000");
    // Blanks are removed inside a value too, so "a b" becomes "ab".
    EXPECT_EQ((*collected)["name"], "ab");
    // The first '=' separates key from value; a further one belongs to the value.
    EXPECT_EQ((*collected)["a"], "b=c");
    // A line that begins with '=' is kept under an empty key.
    EXPECT_EQ((*collected)[""], "x");
    EXPECT_EQ((*collected)["k"], "");
    // A line without '=' becomes a setting whose value is its own name.
    EXPECT_EQ((*collected)["flag"], "flag");

    auto defaults = std::make_shared<ini_file_reader::Settings>(ini_file_reader::Settings{{"timeout", "7"}});
    // One character more than the longest line accepted above. The preset 7 survives, although a
    // well-formed timeout=1 stands before the long line.
    EXPECT_EQ(reader.ReadIniFile(folder.write("b.ini", "timeout=1\n" + std::string(1001, 'x')), defaults), -1);
    EXPECT_EQ((*defaults)["timeout"], "7");
    EXPECT_TRUE(m_log.contains_text("IniFileReader: Incorrect format. Line too long."));
    {
        // A line without end from a pipe that stays open: refused once it is
        // too long, not read until the writer goes.
        const std::string endless = folder.file("endless.ini");
        ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
        // On Linux, opening a pipe for both reading and writing succeeds without a reader, where a
        // non-blocking open for writing alone would fail. While this descriptor is open, the
        // reader sees no end of file.
        const int writer = ::open(endless.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::string text = "timeout=1\n" + std::string(4000, 'x');
        // Nobody reads yet, so all 4010 bytes have to fit into the pipe's buffer at once; a
        // partial write would make the test meaningless.
        ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Runs on its own thread, because a reader that waits for the end of the line would block
        // while the pipe is open. It shares defaults with this thread, which therefore looks at
        // the map only after get().
        auto read = std::async(std::launch::async, [&] { return reader.ReadIniFile(endless, defaults); });
        // Recorded before the pipe is closed. Closing it ends the input and frees a reader that is
        // still waiting, so a failure is reported instead of hanging the test in get().
        const bool refused_while_open = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        ::close(writer);
        EXPECT_TRUE(refused_while_open) << "the long line was read to its end";
        EXPECT_EQ(read.get(), -1);
        EXPECT_EQ((*defaults)["timeout"], "7");
    }
    // The two non-ASCII bytes stand in a comment line, and the file is refused all the same.
    EXPECT_EQ(reader.ReadIniFile(folder.write("c.ini", "# \xC3\xA9\n"), defaults), -1);
    EXPECT_TRUE(m_log.contains_text("IniFileReader: Incorrect format. Non-ASCII character in file."));

    // The searched text leaves out the name of the setting, so one count covers all of them; the
    // checks compare it with a count taken earlier.
    const auto not_found = [&] { return m_log.count("\" not found from INI file. Using default: "); };
    auto warnings = not_found();
    // The file was never written. Each of the three settings falls back to its default and logs
    // one warning.
    const CapabilityQueryConfig missing(folder.file("none.ini"));
    EXPECT_EQ(missing.GetCapabilityQuerySocketName(), "ManMgrCapabilityQueryIf");
    EXPECT_EQ(missing.GetCapabilityQuerySocketTimeout(), 10000);
    EXPECT_EQ(missing.GetCapabilityQueryCacheSize(), 100);
    EXPECT_EQ(not_found(), warnings + 3);
    // An empty value is a missing one; a word is no number.
    warnings = not_found();
    const CapabilityQueryConfig worded(folder.write("f.ini", "capability-query-socket-timeout=fast\n"
                                                             "capability-query-cache-size=\n"
                                                             "capability-query-socket-name=\n"));
    EXPECT_EQ(worded.GetCapabilityQuerySocketTimeout(), 10000);
    EXPECT_TRUE(m_log.contains_text("Invalid configuration parameter value for capability-query-socket-timeout"));
    EXPECT_EQ(worded.GetCapabilityQueryCacheSize(), 100);
    EXPECT_EQ(worded.GetCapabilityQuerySocketName(), "ManMgrCapabilityQueryIf");
    // Two warnings, for the empty size and the empty name. The timeout does have a value, so it is
    // reported as invalid and not as missing.
    EXPECT_EQ(not_found(), warnings + 2);
    // "12ms" counts as 12, since the digits at the start are enough. 99999999999 is too large for
    // a 32-bit integer, so the size falls back to 100 and is logged as invalid.
    const CapabilityQueryConfig set(folder.write("d.ini", "capability-query-socket-name=OtherName\n"
                                                          "capability-query-socket-timeout=12ms\n"
                                                          "capability-query-cache-size=99999999999\n"));
    EXPECT_EQ(set.GetCapabilityQuerySocketName(), "OtherName");
    EXPECT_EQ(set.GetCapabilityQuerySocketTimeout(), 12);
    EXPECT_EQ(set.GetCapabilityQueryCacheSize(), 100);
    EXPECT_TRUE(m_log.contains_text("Invalid configuration parameter value for capability-query-cache-size"));
    // A name that contains a path is not taken over; the default is used in its place.
    const CapabilityQueryConfig escaping(folder.write("e.ini", "capability-query-socket-name=../../tmp/x\n"));
    EXPECT_EQ(escaping.GetCapabilityQuerySocketName(), "ManMgrCapabilityQueryIf");
}

// Records the query the decision point makes.
class Recording_query final : public CapabilityQueryIf {
public:
    // Apart from the two recording overloads below, the methods return fixed values and note
    // nothing, so a question asked through one of them would be absent from the lists.
    void IsActionAllowed(std::shared_ptr<const QueryAction>, IResponseCallback*) override {}
    bool IsActionAllowed(const QueryAction&) override { return false; }
    void IsServiceOfferingAllowed(std::shared_ptr<const QueryService>, IResponseCallback*) override {}
    bool IsServiceOfferingAllowed(const QueryService&) override { return false; }
    void GetSecurityLevel(std::shared_ptr<const QueryService>, IResponseCallback*) override {}
    SecurityLevel GetSecurityLevel(const QueryService&) override { return NONE; }
    int GetClientCapabilities(ClientCapability, std::vector<ClientCapability>&) override { return 0; }
    int GetServerCapabilities(ServerCapability, std::vector<ServerCapability>&) override { return 0; }
    ERequestStatus IsActionPermitted(std::shared_ptr<const QueryAction>, IResponseCallback*) override { return REQUEST_QUEUED; }
    ECapabilityQueryResult IsActionPermitted(const QueryAction& action) override
    {
        // Stores a copy, so the test can inspect the question after the call has returned.
        actions.push_back(action);
        return answer;
    }
    ERequestStatus IsServiceOfferingPermitted(std::shared_ptr<const QueryService>, IResponseCallback*) override
    {
        return REQUEST_QUEUED;
    }
    ECapabilityQueryResult IsServiceOfferingPermitted(const QueryService& service) override
    {
        services.push_back(service);
        return answer;
    }
    std::int8_t QuerySecurityLevel(const QueryService&) override { return 0; }
    ERequestStatus QuerySecurityLevel(std::shared_ptr<const QueryService>, IResponseCallback*) override { return REQUEST_QUEUED; }
    ECapabilityQueryResult IsActionGranted(std::shared_ptr<const QueryAction>, IResponseCallback*) override { return PENDING; }
    ECapabilityQueryResult IsServiceOfferingGranted(std::shared_ptr<const QueryService>, IResponseCallback*) override
    {
        return PENDING;
    }
    std::int8_t FetchSecurityLevel(std::shared_ptr<const QueryService>, IResponseCallback*) override { return 0; }
    bool ReloadManifests() override { return false; }

    // Returned by both recording overloads; a test changes it to see how the decision point
    // translates each outcome.
    ECapabilityQueryResult answer = ALLOWED;
    std::vector<QueryAction> actions;
    std::vector<QueryService> services;
};

TEST_F(Capability_protocol, policy_decision_point_questions)
{
    using namespace policy_decision_point_if;
    // The test keeps its own shared pointer, so it can read the lists and change the answer after
    // handing the object over.
    auto query = std::make_shared<Recording_query>();
    PolicyDecisionPointImpl point(query);
    // Without a domain, the identity supplies it: the part in brackets becomes the domain and the
    // number after the colon the port. The service loses its "0x" and is put in lower case, as is
    // the protocol.
    EXPECT_EQ(point.CheckPolicy("", "[fd00::1]:30501", "UDP", "0x1A2B", "send_offer"), POLICY_PERMIT);
    ASSERT_EQ(query->services.size(), 1u);
    EXPECT_EQ(query->services[0].domain, "fd00::1");
    EXPECT_EQ(query->services[0].port, 30501);
    EXPECT_EQ(query->services[0].service, "1a2b");
    EXPECT_EQ(query->services[0].protocol, "udp");
    // A find is asked as an action, with "all" as its name. Here the service keeps its prefix and
    // only changes case, "0X1A2B" to "0x1a2b", unlike in the offer above.
    EXPECT_EQ(point.CheckPolicy("Zone", "", "tcp", "0X1A2B", "SEND_FIND"), POLICY_PERMIT);
    ASSERT_EQ(query->actions.size(), 1u);
    EXPECT_EQ(query->actions[0].action, "all");
    EXPECT_EQ(query->actions[0].service, "0x1a2b");
    EXPECT_EQ(query->actions[0].domain, "zone");
    // Receiving a find is permitted without asking, so the number of recorded actions stays at 1.
    EXPECT_EQ(point.CheckPolicy("zone", "", "tcp", "1", "RECV_FIND"), POLICY_PERMIT);
    EXPECT_EQ(query->actions.size(), 1u); // no question asked

    // In turn: a port above 65535, an empty port, one that is no number, an address without
    // brackets and port, and a negative port.
    for (const char* identity : {"[fd00::1]:99999", "[fd00::1]:", "[fd00::1]:x", "fd00::1", "[fd00::1]:-1"}) {
        EXPECT_EQ(point.CheckPolicy("", identity, "tcp", "1", "send_offer"), POLICY_INVALID_PARAMETER) << identity;
    }
    // Domain and identity exclude each other, and the next check shows that one of them must be
    // given. Both rules hold even for receiving a find, which is otherwise permitted without a
    // question.
    EXPECT_EQ(point.CheckPolicy("d", "[a]:1", "tcp", "1", "recv_find"), POLICY_INVALID_PARAMETER);
    EXPECT_EQ(point.CheckPolicy("", "", "tcp", "1", "recv_find"), POLICY_INVALID_PARAMETER);
    // Still the one question from the start: the invalid identities were refused before a query
    // was made.
    EXPECT_EQ(query->services.size(), 1u);

    query->answer = NOT_ALLOWED;
    EXPECT_TRUE(point.Check("d", "", "tcp", "1", "call"));
    query->answer = CONNECTION_ERROR;
    // A failed connection has a result of its own, so the caller can tell it from a decision.
    EXPECT_EQ(point.CheckPolicy("d", "", "tcp", "1", "recv_offer"), POLICY_CONNECTION_ERROR);
    query->answer = ALLOWED;
    EXPECT_FALSE(point.Check("d", "", "tcp", "1", "call"));
}

} // namespace
} // namespace capability_query_if
