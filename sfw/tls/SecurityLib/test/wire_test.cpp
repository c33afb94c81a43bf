// What goes on the wire, read by tshark: with the PSK it decrypts the
// framework's records and finds the HTTP exchange inside.

#include <sys/stat.h>

#include <sstream>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "SSLSocket.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "tls_fixture.h"

namespace sfw_tls_test {
namespace {

using WireTest = TlsTest;

TEST_F(WireTest, tshark_decrypts_the_capture_with_the_psk)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("no network namespace (needs CAP_SYS_ADMIN and ip)");
    }
    TlsHost host;
    nx::testing::Temp_dir folder;
    const std::string capture = folder.file("tls.pcapng");
    std::string answer;
    Poco::UInt16 port = 0;
    std::thread scenario([&] {
        space->enter_this_thread();
        SecureService service;
        port = service.port;
        std::vector<std::string> command = space->exec_prefix();
        command.insert(command.end(),
                       {tshark, "-i", "lo", "-f", "tcp port " + std::to_string(service.port), "-w", capture});
        nx::testing::Child_process::Options options;
        options.output_path = folder.file("tshark.log");
        options.stop_signal = SIGINT;
        nx::testing::Child_process sniffer(command, options);
        ASSERT_TRUE(nx::testing::eventually([&] {
            struct stat info {};
            return ::stat(capture.c_str(), &info) == 0 && info.st_size > 0 &&
                   nx::testing::read_file(folder.file("tshark.log")).find("Capturing") != std::string::npos;
        }));
        Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
        {
            std::unique_ptr<Wexa::Sec::SSLSocket> socket(
                manager.createClientSocket(Poco::Net::SocketAddress("::1", service.port)));
            ASSERT_TRUE(socket);
            Poco::Net::HTTPClientSession session(*socket);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/through-the-wire",
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.setHost("::1"); // a session made from a socket sends none
            session.sendRequest(request);
            Poco::Net::HTTPResponse response;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
            socket->close();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // tshark writes what it saw in batches
        sniffer.kill(SIGINT);
        ASSERT_TRUE(sniffer.wait_for_exit());
    });
    scenario.join();
    EXPECT_EQ(answer, "/through-the-wire");

    nx::testing::Child_process reader({tshark, "-r", capture, "-o", "tls.psk:" + hex(key1), "-d",
                                       "tcp.port==" + std::to_string(port) + ",tls", "-Y", "http", "-T", "fields",
                                       "-e", "tls.record.version", "-e", "http.request.uri", "-e",
                                       "http.response.code"});
    ASSERT_TRUE(reader.wait_for_exit());
    const std::string fields = reader.output();
    EXPECT_NE(fields.find("/through-the-wire"), std::string::npos) << fields;
    EXPECT_NE(fields.find("200"), std::string::npos) << fields;

    // Each flight leaves in one segment: the server's hello, key exchange
    // and hello-done together (record by record, Nagle would hold the later
    // records for the peer's delayed acknowledgement).
    nx::testing::Child_process flights({tshark, "-r", capture, "-d", "tcp.port==" + std::to_string(port) + ",tls",
                                        "-Y", "tls.handshake.type", "-T", "fields", "-e", "tls.handshake.type"});
    ASSERT_TRUE(flights.wait_for_exit());
    EXPECT_NE(flights.output().find("2,12,14\n"), std::string::npos) << flights.output();

    // The plaintext is nowhere in the capture itself.
    nx::testing::Child_process raw({tshark, "-r", capture, "-x"});
    ASSERT_TRUE(raw.wait_for_exit());
    EXPECT_EQ(raw.output().find("through-the"), std::string::npos);
    // The client ended with close_notify (an encrypted alert) before FIN.
    nx::testing::Child_process alerts({tshark, "-r", capture, "-o", "tls.psk:" + hex(key1), "-d",
                                       "tcp.port==" + std::to_string(port) + ",tls", "-Y", "tls.alert_message.desc",
                                       "-T", "fields", "-e", "tls.alert_message.desc"});
    ASSERT_TRUE(alerts.wait_for_exit());
    // Desc 0 is close_notify: both ends sent one.
    EXPECT_EQ(alerts.output(), "0\n0\n") << alerts.output();
}

} // namespace
} // namespace sfw_tls_test
