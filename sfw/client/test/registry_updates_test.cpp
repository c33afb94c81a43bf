/*
 * Feeds a ServiceHandler with registry messages, as parsed JSON or raw socket text, and checks the
 * address it takes from them, its connect attempts and its shutdown. Recording_client notes each
 * connect and then refuses it, so the handler stays unavailable and its reconnect thread decides
 * when to try again. Messages are processed on the caller's thread, but connects run on the
 * reconnect thread, so the tests poll or wait on promises before they look at the result. The
 * tests of URLs and error codes at the end need neither a client nor a queue.
 */
#include "sfw/client/IClientLibInterface.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/WebSocketRequestHandler.h"

#include "log_capture_channel.h"

#include "nx/testing/wait.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Wexa::Client::ServiceHandler;

// The application's queue, run at once on the caller's thread.
class Inline_queue : public Wexa::Client::IMessageSyncInterface {
public:
    bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) override
    {
        // The data is processed, then destroyed, and the message reference is given up last;
        // nothing may touch the message after release().
        message->processData();
        message->destroyData();
        message->release();
        return true;
    }
};

// A client library that records where the handler tries to connect; every
// connect is refused.
class Recording_client : public Wexa::Client::IClientLibInterface {
public:
    Poco::SharedPtr<ServiceHandler> getServiceHandler(const std::string&) const override { return nullptr; }
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> getServiceRegistryWebSocket() const override
    {
        return nullptr;
    }
    // Runs on the handler's reconnect thread. It notes the target and the time, waits if the test
    // holds it, and ends by throwing, so no socket is ever returned.
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> createNewWebsocket(const std::string& service,
                                                                              const std::string& address, int port,
                                                                              uint32_t) override
    {
        {
            // The inner block ends the lock before the wait below; otherwise all() and when()
            // would block for as long as a connect is held. Both entries are added under one lock,
            // so equal indexes belong to the same attempt.
            std::lock_guard<std::mutex> lock(mutex);
            connects.emplace_back(service + " " + address, port);
            times.push_back(std::chrono::steady_clock::now());
        }
        // Holding works for a single connect: a promise can be set once and its future taken once,
        // and a second use throws std::future_error. The tests that hold therefore keep the
        // fixture's long retry delay.
        if (hold) {
            // A connect that takes long: held until the test lets it fail.
            inConnect.set_value();
            release.get_future().wait();
        }
        throw Poco::Net::ConnectionRefusedException(address);
    }
    bool hold = false;
    std::promise<void> inConnect;
    std::promise<void> release;
    void destroyWebsocket(const Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler>&) override {}
    bool sendRequest(Poco::Net::HTTPResponse&, std::string&, const std::string&, const std::string&,
                     const std::string&) const override
    {
        return false;
    }
    Poco::JSON::Object::Ptr getResourceElement(const std::string&) const override { return nullptr; }
    Poco::JSON::Object::Ptr findElementByName(const std::string&, const std::string&) const override { return nullptr; }
    void startup() override {}
    void shutdown() override {}

    // Returns a copy made under the lock, so a test can index it while the reconnect thread adds
    // further attempts.
    std::vector<std::pair<std::string, int>> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connects;
    }
    std::vector<std::chrono::steady_clock::time_point> when()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }
    // Guards the two vectors below, which the reconnect thread fills and the test thread reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> connects;
    std::vector<std::chrono::steady_clock::time_point> times;
};

// Throws if the text is not JSON or its top level is not an object, so a mistyped message fails
// its test instead of passing as an ignored one.
Poco::JSON::Object::Ptr parse(const std::string& text)
{
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

class RegistryUpdatesTest : public ::testing::Test {
protected:
    RegistryUpdatesTest() : handler(new ServiceHandler("svc", &client, &queue, 60000))
    {
        // The reconnect thread waits long; the handler's destructor ends it.
        handler->setReconnectParameters(1, 60000);
    }
    // Drops the handler while the client and the queue still exist, since its reconnect thread
    // uses the client until it has ended.
    ~RegistryUpdatesTest() override { handler = nullptr; }

    // Enters behind the text filter and the queue: the listing has been handled on this thread
    // when the call returns, and only the connect may still be pending.
    void notify(const std::string& text) { handler->WebSocketDataAvailableHandlerSync(parse(text)); }

    Inline_queue queue;
    Recording_client client;
    Poco::SharedPtr<ServiceHandler> handler;
};

TEST_F(RegistryUpdatesTest, the_listed_address_is_taken_once_and_cleared_when_the_service_leaves)
{
    // The entry of the other service comes first and has a host and port of its own, so a handler
    // that took the first entry would connect to the wrong place.
    const std::string listed =
        R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"other","uri":"http://h:1/","port":1},)"
        R"({"name":"svc","uri":"/svc","port":8085}]})";
    notify(listed);
    // No host in the entry's URI: the registry's own address. The connect
    // runs on the reconnect thread.
    ASSERT_TRUE(nx::testing::eventually([&] { return client.all().size() == 1; }));
    EXPECT_EQ(client.all()[0], std::make_pair(std::string("svc ::1"), 8085));
    EXPECT_EQ(handler->getServiceDescription(), "svc (::1)");
    // Reconnecting is possible because an address is known; the refused connect leaves the handler
    // unavailable.
    EXPECT_TRUE(handler->isReconnectPossible());
    EXPECT_FALSE(handler->isAvailable());

    // The same listing again changes nothing; acknowledgements and other
    // handlers' traffic are not looked at.
    notify(listed);
    // These three carry an empty list, which would clear the address if it were used. They are
    // passed over for the type "subscribe", for the fragment's handler "other" and for a fragment
    // that names no handler.
    notify(R"({"type":"subscribe","event":"/?name=svc#11-svc","data":[]})");
    notify(R"({"type":"data","event":"/?name=svc#11-other","data":[]})");
    notify(R"({"type":"data","event":"/?name=svc#11","data":[]})");
    EXPECT_EQ(client.all().size(), 1u);
    EXPECT_TRUE(handler->isReconnectPossible());

    // An IPv6 host comes without brackets.
    notify(R"({"type":"data","event":"/?name=svc#12-svc","data":[{"name":"svc","uri":"http://[fd00::5]:9/","port":9}]})");
    // The description changes within the notify call, before any connect to the new address.
    EXPECT_EQ(handler->getServiceDescription(), "svc (fd00::5)");
    // A new address wakes the pausing reconnect thread for an attempt at once.
    EXPECT_TRUE(nx::testing::eventually([&] { return client.all().size() == 2; }));
    EXPECT_EQ(client.all().back(), std::make_pair(std::string("svc fd00::5"), 9));

    // Not listed any more (or no "data" array): the address is cleared.
    notify(R"({"type":"data","event":"/?name=svc#13-svc","data":{}})");
    EXPECT_FALSE(handler->isReconnectPossible());
    EXPECT_EQ(handler->getServiceDescription(), "svc ()");
}

TEST_F(RegistryUpdatesTest, malformed_listings_are_logged_and_change_nothing)
{
    sfw_util_test::Framework_log_capture log;
    // One entry lacks its name, one lacks its port, and one has port 70000, above the highest port
    // number 65535.
    for (const std::string& text :
         {std::string(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"uri":"/svc","port":1}]})"),
          std::string(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"svc","uri":"/svc"}]})"),
          std::string(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"svc","uri":"/","port":70000}]})")}) {
        notify(text);
    }
    // The exception is caught inside the handler and logged once per listing; it does not reach
    // the code that delivers the message.
    EXPECT_EQ(log.count("Error: ServiceHandler::WebSocketDataAvailableHandlerSync - exception: "), 3u);
    EXPECT_TRUE(client.all().empty());
    EXPECT_FALSE(handler->isReconnectPossible());
}

TEST_F(RegistryUpdatesTest, texts_from_the_socket_are_filtered_before_they_are_queued)
{
    sfw_util_test::Framework_log_capture log;
    const Wexa::Net::WebSocketProxy proxy(nullptr, nullptr);
    Wexa::Net::WebsocketDataEventPayload payload(proxy);
    // One payload holds three texts divided by \x03, the first led by a record separator. "{}" has
    // no type or event and is logged as an error, the second is meant for handler "other" and is
    // dropped, and the third supplies port 7.
    payload.data = "\x1e{}\x03{\"type\":\"data\",\"event\":\"/svc/r/#5-other\"}\x03"
                   "{\"type\":\"data\",\"event\":\"/?name=svc#5-svc\",\"data\":[{\"name\":\"svc\",\"uri\":\"/\",\"port\":7}]}";
    handler->WebSocketDataAvailableHandler(nullptr, payload);
    EXPECT_EQ(log.count("Error: OnWebSocketNotification: error parsing JSON: {}"), 1u);
    // Of the three texts just one gets as far as this line.
    EXPECT_EQ(log.count("Info: OnWebSocketNotification: "), 1u);
    ASSERT_TRUE(nx::testing::eventually([&] { return client.all().size() == 1; }));
    EXPECT_EQ(client.all()[0].second, 7);

    payload.data = "{\"type\":\"data\"}";
    // A lone text without an event is not merely logged: here the exception reaches the caller.
    EXPECT_ANY_THROW(handler->WebSocketDataAvailableHandler(nullptr, payload));
}

TEST_F(RegistryUpdatesTest, a_slow_connect_holds_no_lock_the_application_needs)
{
    // Set before any listing arrives: without an address the handler makes no connect, so the
    // reconnect thread cannot be reading the flag yet.
    client.hold = true;
    // Lets the held connect fail on every way out, so that no thread stays.
    struct Release {
        std::promise<void>& release;
        ~Release() { release.set_value(); }
    } release{client.release};
    // The application's worker hands the connect to the reconnect thread
    // and goes on at once.
    auto worker = std::async(std::launch::async, [&] {
        notify(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"svc","uri":"/","port":8085}]})");
    });
    // From here on the connect is known to be in progress; checks made earlier could pass simply
    // because it had not begun.
    ASSERT_EQ(client.inConnect.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // While the connect runs, the handler answers at once.
    auto answers = std::async(std::launch::async, [&] {
        // The questions are asked on a thread of their own, so a lock held across the connect
        // shows as a time-out at the wait below.
        return std::make_tuple(handler->isAvailable(), handler->isReconnectPossible(), handler->getServiceDescription(),
                               handler->getWebSocket().isNull());
    });
    ASSERT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Not available, but with an address to try, and without a web socket since no connect has
    // succeeded.
    EXPECT_EQ(answers.get(), std::make_tuple(false, true, std::string("svc (::1)"), true));
}

// With a count of 4 and a delay of 20 ms, attempt 0 is the direct one, 1 to 4 form the first
// cycle, 5 to 9 the second, and 10 opens the third. That makes the 11 attempts the test waits for.
TEST_F(RegistryUpdatesTest, reconnect_cycles_make_the_count_then_one_more_after_twenty_pauses)
{
    sfw_util_test::Framework_log_capture log;
    constexpr long delayMs = 20;
    handler->setReconnectParameters(4, delayMs);
    notify(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"svc","uri":"/","port":8085}]})");
    // The direct attempt, 4 of the first cycle, 5 of the next, and the
    // first of the third.
    ASSERT_TRUE(nx::testing::eventually([&] { return client.when().size() >= 11; }));
    // One copy serves all checks, since the reconnect thread goes on adding attempts in the
    // meantime.
    const auto times = client.when();
    // Milliseconds from attempt i - 1 to attempt i, so i must be at least 1. The cast cuts off
    // fractions, so a result of 20 means that at least 20 ms have passed.
    const auto gap = [&](size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
    };
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_GE(gap(i), delayMs) << i;
    }
    // Twenty pauses of the last delay, then the next cycle's first delay.
    EXPECT_GE(gap(5), 21 * delayMs);
    for (size_t i = 6; i <= 9; ++i) {
        EXPECT_GE(gap(i), delayMs) << i;
        // A gap of 400 ms or more would mean that a long pause fell inside the cycle, which would
        // then have had fewer than five attempts.
        EXPECT_LT(gap(i), 20 * delayMs) << "attempt " << i << " belongs to the second cycle";
    }
    EXPECT_GE(gap(10), 21 * delayMs);
    // A lower bound, because further cycles may complete before the log is read.
    EXPECT_GE(log.count("Warning: run: service svc (::1) is not reachable (semi-permanent)!"), 1u);
}

// The client library shuts the handler down while its reconnect thread is
// inside a connect that takes long. The shutdown returns within its bound
// and leaves the handler unlisted; the connect, once it ends, is the last
// attempt, and the handler can go.
TEST_F(RegistryUpdatesTest, a_shutdown_meets_a_reconnect_in_its_connect)
{
    client.hold = true;
    // Lets the held connect fail, also when an assertion ends the test.
    bool released = false;
    // Called on the normal path and again by the guard's destructor. The flag keeps the second
    // call from setting the promise twice, which would throw out of a destructor and end the
    // program.
    auto letGo = [&] {
        if (!released) {
            released = true;
            client.release.set_value();
        }
    };
    struct Release {
        std::function<void()> letGo;
        ~Release() { letGo(); }
    } release{letGo};
    notify(R"({"type":"data","event":"/?name=svc#11-svc","data":[{"name":"svc","uri":"/","port":8085}]})");
    ASSERT_EQ(client.inConnect.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    auto stopping = std::async(std::launch::async, [&] { handler->shutdown(); });
    // The connect is still held at this point, so the shutdown must have returned without waiting
    // for it to finish.
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(handler->isAvailable());
    EXPECT_FALSE(handler->isReconnectPossible());

    // Let go only after the checks above, so that they describe a handler whose connect is still
    // running.
    letGo();
    // Dropping the reference on another thread turns a destructor that does not return into a
    // failed wait.
    auto going = std::async(std::launch::async, [&] { handler = nullptr; });
    EXPECT_EQ(going.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(client.all().size(), 1u) << "an attempt after the shutdown";
}

// normalizeUrl removes scheme and host, puts a slash at the end of the path and leaves the query
// and fragment as they are, "%26" included. A path that ends in an element id of 32 hexadecimal
// digits is the exception: it loses its final slash.
TEST(ServiceHandlerUrlsTest, normalized_urls_and_fragments)
{
    const struct {
        std::string in, out;
    } urls[] = {
        {"/svc/res", "/svc/res/"},
        {"http://h:1/svc/res/?a=%26b#x", "/svc/res/?a=%26b#x"},
        {"/svc/res/0123456789abcdef0123456789abcdef/", "/svc/res/0123456789abcdef0123456789abcdef"},
        {"/svc/res?$fields=name", "/svc/res/?$fields=name"},
    };
    for (const auto& url : urls) {
        EXPECT_EQ(ServiceHandler::normalizeUrl(url.in), url.out) << url.in;
    }
    // The fragment splits at its first two dashes: "12-svc-0x1-a-b" gives the id 12, the handler
    // "svc" and the rest "0x1-a-b", whose own dashes stay.
    const struct {
        std::string event, handler, additional;
    } fragments[] = {
        {"/svc/res/#12-svc", "svc", ""},
        {"/svc/res/#12-svc-0x1", "svc", "0x1"},
        {"/svc/res/#12-svc-0x1-a-b", "svc", "0x1-a-b"},
        {"/svc/res/#12", "", ""},
        {"/svc/res/", "", ""},
    };
    for (const auto& f : fragments) {
        // Both outputs start with a value that is in no expected result, so an input without a
        // handler part must actively clear them.
        std::string handler = "stale";
        std::string additional = "stale";
        ServiceHandler::parseUriFragments(f.event, handler, additional);
        EXPECT_EQ(handler, f.handler) << f.event;
        EXPECT_EQ(additional, f.additional) << f.event;
    }
    const int first = std::stoi(ServiceHandler::getUniqueId());
    EXPECT_GT(first, 10);
    // Each call hands out the next number, so nothing else may draw an id between the two calls.
    EXPECT_EQ(std::stoi(ServiceHandler::getUniqueId()), first + 1);
}

// Both conditions must hold: the type is "error" and the code is 410, as a number or as numeric
// text. A code that is no number gives false and does not throw.
TEST(ServiceHandlerUrlsTest, element_gone_is_an_error_with_code_410)
{
    Wexa::Client::ServiceHandlerNotificationData_t data;
    data.type = "error";
    data.container = parse(R"({"code":410})");
    EXPECT_TRUE(data.hasElementGone());
    data.container = parse(R"({"code":"410"})");
    EXPECT_TRUE(data.hasElementGone());
    data.container = parse(R"({"code":"gone"})");
    EXPECT_FALSE(data.hasElementGone());
    data.container = parse(R"({"code":404})");
    EXPECT_FALSE(data.hasElementGone());
    data.type = "data";
    data.container = parse(R"({"code":410})");
    EXPECT_FALSE(data.hasElementGone());
}

} // namespace
