// The reply wrapper's standard answers: over a REST server on loopback
// (what reaches the client) and through the REST server's request
// simulator, which keeps what a websocket subscription would be sent.

#include "wexa/server_reply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <tuple>
#include <map>
#include <sstream>
#include <utility>
#include <nlohmann/json.hpp>
#include <string>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/server.h"
#include "event/request_simulator.h"
#include "nx/testing/temp_dir.h"
#include "server/test/raw_http.h"
#include "wexa/server_request.h"

namespace wexa_reply_test {

using ara::rest::test::Raw_reply;
using json = nlohmann::json;

ara::rest::Pointer<ara::rest::ogm::Object> Lamp()
{
    auto object = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        ara::rest::GetDefaultAllocator(), "name",
        ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), std::string("lamp")))));
    return object;
}

// Seconds since the epoch of an HTTP date; -1 when it is none.
long long HttpDateSeconds(const std::string& text)
{
    std::tm parsed {};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
    return end != nullptr && *end == '\0' ? static_cast<long long>(::timegm(&parsed)) : -1;
}

// Whole seconds of the system clock, as the reply reads it. Not
// std::time: glibc takes that from the coarse clock, which can still show
// the last second when the reply's clock already shows the next.
long long NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Handlers by path, each answering through a wexa::ServerReply.
using Answer = std::function<void(wexa::ServerReply&)>;

class ServerReplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new nx::testing::Temp_dir("wexasrv_reply_");
        const auto file = s_dir->write(
            "reply.json", R"([{"id":"wexasrv_reply","bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                          R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        s_server = new ara::rest::Server("wexasrv_reply", file, [](const ara::rest::ServerRequest& request,
                                                                    ara::rest::ServerReply& reply) {
            const wexa::ServerRequest wrapped_request(request, false);
            wexa::ServerReply wrapped(reply, false);
            const auto path = wrapped_request.GetHeader().GetUri().GetPath().ToString(false);
            if (path == "/printed") {
                std::ostringstream printed;
                printed << wrapped_request;
                RequestTexts() = {wrapped_request.ToString(), printed.str()};
            }
            const auto it = Answers().find(path);
            if (it == Answers().end()) {
                wrapped.SendNotFound();
                return;
            }
            it->second(wrapped);
        });
        s_run = new std::future<void>(s_server->Start());
        s_port = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance()
                     .Get("wexasrv_reply")
                     .GetBindings()
                     .at(0)
                     .GetPort();
    }
    static void TearDownTestSuite()
    {
        s_server->Stop().get();
        s_run->wait();
        delete s_run;
        delete s_server;
        delete s_dir;
    }

    static std::map<std::string, Answer>& Answers()
    {
        static std::map<std::string, Answer> answers;
        return answers;
    }

    // The request of "/printed": its ToString and its stream print.
    static std::pair<std::string, std::string>& RequestTexts()
    {
        static std::pair<std::string, std::string> texts;
        return texts;
    }

    static Raw_reply Get(const std::string& path) { return ara::rest::test::get(s_port, path, "127.0.0.1"); }

    static nx::testing::Temp_dir* s_dir;
    static ara::rest::Server* s_server;
    static std::future<void>* s_run;
    static std::uint16_t s_port;
};

nx::testing::Temp_dir* ServerReplyTest::s_dir = nullptr;
ara::rest::Server* ServerReplyTest::s_server = nullptr;
std::future<void>* ServerReplyTest::s_run = nullptr;
std::uint16_t ServerReplyTest::s_port = 0;

TEST_F(ServerReplyTest, ErrorAnswersCarryTheEnvelopeAndIdentityCoding)
{
    struct Case {
        const char* path;
        Answer answer;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"/bad", [](wexa::ServerReply& r) { r.SendBadRequest(); }, 400, "Bad Request"},
        {"/forbidden", [](wexa::ServerReply& r) { r.SendForbidden(); }, 403, "Forbidden"},
        {"/nowhere", nullptr, 404, "Not Found"},
        {"/conflict", [](wexa::ServerReply& r) { r.SendConflict(); }, 409, "Conflict"},
        {"/internal", [](wexa::ServerReply& r) { r.SendInternalError(); }, 500, "Internal Server Error"},
        {"/unimplemented", [](wexa::ServerReply& r) { r.SendNotImplemented(); }, 501, "Not Implemented"},
        {"/teapot", [](wexa::ServerReply& r) { r.SendError("Short and stout", 418); }, 418, "Short and stout"},
    };
    for (const auto& c : cases) {
        if (c.answer) {
            Answers()[c.path] = c.answer;
        }
    }
    for (const auto& c : cases) {
        const auto reply = Get(c.path);
        EXPECT_EQ(reply.status(), c.status) << c.path;
        EXPECT_EQ(reply.field("Content-Encoding"), "identity") << c.path;
        EXPECT_EQ(json::parse(reply.body), (json{{"status", "error"}, {"message", c.message}, {"code", c.status}}))
            << c.path << ": " << reply.body;
    }
}

TEST_F(ServerReplyTest, TimestampsAreWholeSecondsAndAppearOnce)
{
    Answers()["/ok"] = [](wexa::ServerReply& r) {
        r.SetIncludeTimestamp(true);
        r.SendSuccess();
    };
    Answers()["/created"] = [](wexa::ServerReply& r) {
        r.SetIncludeTimestamp(true);
        r.SendCreated();
    };
    Answers()["/conflict-ts"] = [](wexa::ServerReply& r) {
        r.SetIncludeTimestamp(true);
        r.SendError("Conflict", 409);
    };
    Answers()["/object-ts"] = [](wexa::ServerReply& r) {
        r.SetIncludeTimestamp(true);
        auto object = Lamp();
        r.Send(object);
        // The caller's object gained the field too.
        EXPECT_TRUE(object->HasField("timestamp"));
    };
    Answers()["/plain"] = [](wexa::ServerReply& r) { r.SendSuccess(); };

    for (const auto& [path, status, body] : {std::tuple{"/ok", 200, json{{"status", "ok"}}},
                                             std::tuple{"/created", 201, json{{"status", "ok"}}},
                                             std::tuple{"/conflict-ts", 409, json{{"status", "error"},
                                                                                  {"message", "Conflict"},
                                                                                  {"code", 409}}},
                                             std::tuple{"/object-ts", 200, json{{"name", "lamp"}}}}) {
        const auto reply = Get(path);
        EXPECT_EQ(reply.status(), status) << path;
        // A repeated key would not survive the parse: count them in the text.
        EXPECT_EQ(reply.body.find("\"timestamp\""), reply.body.rfind("\"timestamp\"")) << reply.body;
        auto parsed = json::parse(reply.body);
        ASSERT_TRUE(parsed.contains("timestamp")) << path << ": " << reply.body;
        ASSERT_TRUE(parsed["timestamp"].is_number_integer());
        EXPECT_EQ(parsed["timestamp"].get<long long>() % 1000, 0) << reply.body;
        EXPECT_GT(parsed["timestamp"].get<long long>(), 0);
        parsed.erase("timestamp");
        EXPECT_EQ(parsed, body) << path;
    }
    EXPECT_EQ(json::parse(Get("/plain").body), (json{{"status", "ok"}})) << "no timestamp unless asked";
}

TEST_F(ServerReplyTest, ExpiresGoesOnRedirectsAndMultipleChoicesOnly)
{
    struct Case {
        const char* path;
        unsigned short status;
        const char* preset;  // an "Expires" the handler set itself
        bool expires;
    };
    const Case cases[] = {
        {"/s307", 307, nullptr, true},
        {"/s300", 300, nullptr, true},
        {"/s300-own", 300, "Thu, 01 Jan 2037 00:00:00 GMT", true},
        {"/s301", 301, nullptr, false},
        {"/s308", 308, nullptr, false},
        {"/s200", 200, nullptr, false},
    };
    for (const auto& c : cases) {
        Answers()[c.path] = [c](wexa::ServerReply& r) {
            r.GetHeader().SetStatus(c.status);
            if (c.preset != nullptr) {
                r.GetHeader().SetField("Expires", c.preset);
            }
            r.Send(Lamp());
        };
    }
    Answers()["/redirect"] = [](wexa::ServerReply& r) {
        r.Redirect(ara::rest::Uri::Builder("http://127.0.0.1/elsewhere?x=1").ToUri());
    };

    for (const auto& c : cases) {
        const auto before = NowSeconds();
        const auto reply = Get(c.path);
        const auto after = NowSeconds();
        EXPECT_EQ(reply.status(), c.status) << c.path;
        if (!c.expires) {
            EXPECT_EQ(reply.field("Expires"), "<absent>") << c.path;
        } else if (c.preset != nullptr) {
            EXPECT_EQ(reply.field("Expires"), c.preset) << "the handler's own value stays";
        } else {
            const auto expires = HttpDateSeconds(reply.field("Expires"));
            EXPECT_GE(expires, before + 8) << c.path << ": " << reply.field("Expires");
            EXPECT_LE(expires, after + 8) << c.path;
        }
    }

    const auto before = NowSeconds();
    const auto redirect = Get("/redirect");
    EXPECT_EQ(redirect.status(), 307);
    EXPECT_EQ(redirect.field("Location"), "http://127.0.0.1/elsewhere?x=1");
    EXPECT_GE(HttpDateSeconds(redirect.field("Expires")), before + 8) << redirect.field("Expires");
    EXPECT_EQ(redirect.body, "");
}

TEST_F(ServerReplyTest, OneAnswerPerRequestAndTheRestLayersRefusalsPassOn)
{
    std::string caught;
    Answers()["/twice"] = [](wexa::ServerReply& r) {
        r.SendSuccess();
        auto second = r.Send(Lamp());
        EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        r.SendNotFound();
    };
    Answers()["/array"] = [&caught](wexa::ServerReply& r) {
        try {
            r.Send(ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator()));
        } catch (const ara::rest::LogicException& error) {
            caught = error.what();
        }
        r.SendBadRequest();
    };
    Answers()["/own-coding"] = [](wexa::ServerReply& r) {
        r.GetHeader().SetField("Content-Encoding", "identity, x-own");
        r.SendConflict();
    };

    const auto twice = Get("/twice");
    EXPECT_EQ(twice.status(), 200);
    EXPECT_EQ(json::parse(twice.body), (json{{"status", "ok"}}));
    EXPECT_EQ(twice.field("Content-Encoding"), "<absent>") << "the later error changed nothing on the wire";

    EXPECT_EQ(Get("/array").status(), 400);
    EXPECT_EQ(caught, "not implemented");

    EXPECT_EQ(Get("/own-coding").field("Content-Encoding"), "identity, x-own") << "a coding already set stays";
}

// Send without an object: an empty body of the REST layer's default type;
// both wrappers print what the REST request and reply print.
TEST_F(ServerReplyTest, AnEmptySendAndThePrintsOfRequestAndReply)
{
    std::pair<std::string, std::string> reply_texts;
    Answers()["/printed"] = [&reply_texts](wexa::ServerReply& r) {
        std::ostringstream printed;
        printed << r;
        reply_texts = {r.ToString(), printed.str()};
        auto sent = r.Send();
        EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    };
    const auto reply = Get("/printed");
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.field("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(reply_texts.first.empty());
    EXPECT_EQ(reply_texts.first, reply_texts.second);
    EXPECT_NE(RequestTexts().first.find("/printed"), std::string::npos) << RequestTexts().first;
    EXPECT_EQ(RequestTexts().first, RequestTexts().second);
}

// What the REST server keeps for a websocket subscriber.
struct Kept {
    std::uint16_t status;
    std::string data;
    bool has_object;
};

Kept OnWebsocket(const Answer& answer)
{
    const ara::rest::event::RequestSimulator::Handler handler = [&](const ara::rest::ServerRequest&,
                                                                    ara::rest::ServerReply& reply) {
        wexa::ServerReply wrapped(reply, true);
        wrapped.SetIncludeTimestamp(true);
        answer(wrapped);
    };
    ara::rest::event::RequestSimulator simulator(handler);
    const auto status = simulator.Simulate(ara::rest::Uri::Builder("/lights").ToUri());
    return {status, simulator.m_data, static_cast<bool>(simulator.m_object)};
}

TEST(ServerReplyWebsocket, ErrorsAreTheBareTextSuccessTheEnvelope)
{
    const auto not_found = OnWebsocket([](wexa::ServerReply& r) { r.SendNotFound(); });
    EXPECT_EQ(not_found.status, 404);
    EXPECT_EQ(not_found.data, "Not Found");
    EXPECT_FALSE(not_found.has_object) << "no envelope";

    const auto custom = OnWebsocket([](wexa::ServerReply& r) { r.SendError("Element gone", 410); });
    EXPECT_EQ(custom.status, 410);
    EXPECT_EQ(custom.data, "Element gone");

    const auto ok = OnWebsocket([](wexa::ServerReply& r) { r.SendSuccess(); });
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.has_object);
    EXPECT_EQ(ok.data, "");
}

} // namespace wexa_reply_test
