/*
 * Sets up what a TLS test needs around it. TlsHost answers the requests the code under test sends
 * through the dispatcher and records them, SecureService starts a server that asks that host, and
 * runOpenssl supplies a foreign peer. A test that declares TlsHost before SecureService gets them
 * destroyed in reverse, so the server stops while the tables it asks still exist. TlsTest empties
 * the service locator around each test, since registrations there are process-wide.
 */
#pragma once

// The host and the outside peers of the TLS tests: a dispatcher in the
// service locator whose synchronous requests come from the stand-in host
// (2003 from a client record the case may change, 2000 to 2002 from a PSK
// table), a secure HTTP service on [::1] with an echo handler, and openssl
// as the independent TLS peer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>

#include <sfw/util/ApplicationServices.h>

#include "ClientConnectionManager.h"
#include "OEMDispatcher.h"
#include "SSLManager.h"
#include "SecureHttpServerFactory.h"
#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "sfwhost/sfwhost.h"

namespace sfw_tls_test {

// Two lower-case digits per byte, high half first: 0x0a gives "0a", so leading zeros of a key
// survive on the openssl command line.
inline std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Binary keys: zero bytes inside, and one of the largest size the host may give.
inline const std::vector<uint8_t> key1 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x66, 0x77,
                                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
inline const std::vector<uint8_t> bigKey = [] {
    std::vector<uint8_t> key(1024);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The cast keeps the low byte: i = 37 gives 262, stored as 6. Since 7 is odd, each run of
        // 256 bytes holds every value once, zero included.
        key[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return key;
}();
inline const std::vector<uint8_t> tooBigKey(1025, 0x5a);

inline void clearLocator()
{
    ApplicationServices::unregisterService<Wexa::Sec::SSLServerManager::Ptr>();
    ApplicationServices::unregisterService<Wexa::Sec::SSLClientManager>();
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
}

class TlsHost {
public:
    explicit TlsHost(const char* clientIdentity = "client1")
    {
        const sfwhost_psk_entry entries[] = {
            {"client1", key1.data(), static_cast<uint32_t>(key1.size())},
            {"big", bigKey.data(), static_cast<uint32_t>(bigKey.size())},
            {"toobig", tooBigKey.data(), static_cast<uint32_t>(tooBigKey.size())},
        };
        // The count must match the rows above. `clientIdentity` is what the client is told to use,
        // and so picks the key: "big" selects bigKey.
        psk.reset(sfwhost_psk_create(entries, 3, "h", clientIdentity));
        // Each row pairs a request type with its answering function and that function's context.
        // The contexts are raw pointers into this object, so psk has to be created first.
        const sfwhost_sync_entry table[] = {
            {GetClientData, sfwhost_answer_client_data, &clientData},
            {GetPSKIdentityHint, sfwhost_psk_answer_hint, psk.get()},
            {GetPSKClientIdentity, sfwhost_psk_answer_client_identity, psk.get()},
            {GetPSKByClientIdentity, sfwhost_psk_answer_key, psk.get()},
        };
        sync.reset(sfwhost_sync_create(table, 4));
        dispatcher = new OEMInterface::OEMDispatcher;
        EXPECT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, sync.get(),
                                               reinterpret_cast<const void*>(&sfwhost_sync_request)),
                  None);
        // EXPECT and not ASSERT, which cannot be used in a constructor: a failure is recorded and
        // construction goes on.
        EXPECT_TRUE(ApplicationServices::registerService(dispatcher));
    }
    ~TlsHost()
    {
        // Out of the locator first, so that no new lookup finds the dispatcher; then the callbacks
        // go, because another holder may keep it alive after sync, their context, is destroyed.
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        dispatcher->clearCallbacks();
    }
    TlsHost(const TlsHost&) = delete;
    TlsHost& operator=(const TlsHost&) = delete;

    std::vector<uint32_t> requests() const
    {
        std::vector<uint32_t> types;
        for (std::size_t i = 0; i < sfwhost_sync_call_count(sync.get()); ++i) {
            types.push_back(sfwhost_sync_call_type(sync.get(), i));
        }
        return types;
    }
    // Lists one entry per key lookup, repeats included: client and server each ask, so one
    // handshake as "big" gives {"big", "big"}.
    std::vector<std::string> askedIdentities() const
    {
        std::vector<std::string> identities;
        char text[1100];
        for (std::size_t i = 0; i < sfwhost_psk_asked_count(psk.get()); ++i) {
            if (sfwhost_psk_asked_identity(psk.get(), i, text, sizeof text)) {
                identities.emplace_back(text);
            }
        }
        return identities;
    }

    struct PskDeleter {
        void operator()(sfwhost_psk* p) const { sfwhost_psk_destroy(p); }
    };
    struct SyncDeleter {
        void operator()(sfwhost_sync* s) const { sfwhost_sync_destroy(s); }
    };
    // Read at each request 2003; a case may change it before it connects.
    WeXa_Ifc_ClientData_t clientData{SystemExternalClient, 77};
    std::unique_ptr<sfwhost_psk, PskDeleter> psk;
    // Declared after psk and so destroyed before it, as its table points to psk.
    std::unique_ptr<sfwhost_sync, SyncDeleter> sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

// POST: the body back. GET /ws: a websocket that echoes every frame. Other
// GETs: the URI.
class EchoHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        if (request.getURI() == "/ws") {
            Poco::Net::WebSocket ws(request, response);
            // The frame size limit: Poco throws when a payload does not fit the buffer.
            std::vector<char> buffer(256 * 1024);
            for (;;) {
                int flags = 0;
                const int n = ws.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
                // The mask drops the FIN bit: a final close frame has flags 0x88, which leaves 8,
                // the close opcode. A frame without payload also gives n = 0 and ends the loop.
                if (n <= 0 || (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_CLOSE) {
                    ws.shutdown();
                    return;
                }
                ws.sendFrame(buffer.data(), n, flags);
            }
        }
        std::string body;
        if (request.getMethod() == "POST") {
            Poco::StreamCopier::copyToString(request.stream(), body);
        } else {
            body = request.getURI();
        }
        // Must precede send(), which writes the headers. A known length lets the connection stay
        // open for a next request.
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }
};

class EchoHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new EchoHandler;
    }
};

class SecureService {
public:
    // The default argument is evaluated per call, so each service gets a factory of its own.
    explicit SecureService(Poco::Net::HTTPRequestHandlerFactory* handlers = new EchoHandlerFactory)
    {
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.name = "TlsTestService";
        param.localhostOnly = true;
        factory = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(param, handlers);
        EXPECT_TRUE(factory->startup());
        // Asked only after startup, once the listener is bound.
        port = factory->boundPort("::1");
    }
    ~SecureService() { factory->shutdown(); }

    std::unique_ptr<Wexa::Sec::SecureHttpServerFactory> factory;
    Poco::UInt16 port = 0;
};

struct ToolRun {
    // Stays -1 when openssl is not found or its exit was not seen.
    int exitCode = -1;
    std::string output;
};

// openssl with `arguments`, `input` on its standard input (then closed
// unless `keepOpen`), standard error with the output.
inline ToolRun runOpenssl(const std::vector<std::string>& arguments, const std::string& input)
{
    ToolRun run;
    const std::string openssl = nx::testing::find_program("openssl");
    if (openssl.empty()) {
        return run;
    }
    // The shell takes the word after the script as $0 and the rest as "$@", so arguments need no
    // quoting; exec makes the exit code openssl's own.
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", openssl};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process child(command);
    child.write(input);
    child.close_stdin();
    if (child.wait_for_exit()) {
        run.exitCode = child.exit_code();
    }
    run.output = child.output();
    return run;
}

class TlsTest : public ::testing::Test {
protected:
    TlsTest() { clearLocator(); }
    ~TlsTest() override { clearLocator(); }

    // Built before the constructor body and destroyed after the destructor's, so it also captures
    // what both clearLocator() calls log.
    sfw_util_test::Framework_log_capture log{Poco::Message::PRIO_TRACE};
};

} // namespace sfw_tls_test
