// Bindings: which inputs reach which handler, what is logged, how request
// ids are matched, and that a binding and its dispatcher may go in either
// order without one touching the other afterwards (ASan and TSan watch).

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <cstring>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/FunctionDelegate.h>
#include <gtest/gtest.h>

#include "GenericDelegate.h"
#include "host_fixture.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "sfwhost/driver.h"

namespace {

using namespace sfw_host_test;
using namespace OEMInterface;

// The log lines name payload classes by typeid(P).name(), whose text the compiler chooses, so
// expected lines are built from the same call instead of being spelled out.
template <typename P>
std::string name_of()
{
    return typeid(P).name();
}

// A subscriber: copies what it is handed, as a framework object must.
struct Receiver {
    // onAdapter adds the plain address and onRemoveAdapter adds it with a leading "-", so one list
    // shows both kinds of event and their order.
    std::vector<std::string> adapters;
    std::vector<uint32_t> events;
    std::vector<std::string> event_bytes;
    std::vector<std::string> interfaces;
    std::vector<std::string> nvm;
    std::vector<std::string> ipc;
    std::vector<std::string> responses;
    std::vector<std::string> vins;
    // Stays at -1 until a shutdown warning arrives. The tests send 1 and 7, so the start value
    // can't be mistaken for a delivered one.
    int shutdown_state = -1;
    bool throw_poco = false;
    bool throw_other = false;
    // When set, points at a handle in the test that onAdapter clears from inside its own delivery.
    // The handle must still be in scope whenever an adapter event can arrive.
    BindContext::Ptr* release_on_call = nullptr;

    void onAdapter(AddIPAdapterPayload& p)
    {
        // The address is stored before the release and the throws below, so a handler that fails
        // still leaves proof that it was called and in what order.
        adapters.emplace_back(p.eventData->pIPAddressOfAdapter);
        if (release_on_call != nullptr) {
            *release_on_call = nullptr;
        }
        // Tested before throw_other: with both flags set only the Poco exception would leave, so a
        // test that wants both kinds sets them one after the other.
        if (throw_poco) {
            throw Poco::InvalidArgumentException("bad adapter");
        }
        if (throw_other) {
            throw 42;
        }
    }
    void onRemoveAdapter(RemoveIPAdapterPayload& p) { adapters.push_back("-" + std::string(p.eventData->pIPAddressOfAdapter)); }
    void onAnyEvent(ReceiveEventPayload<void>& p)
    {
        events.push_back(static_cast<uint32_t>(p.evt));
        // A null record is kept as an empty string. Any other is read as text up to its NUL, so
        // whoever sends one to this handler has to include the terminator.
        event_bytes.push_back(p.eventData ? std::string(static_cast<const char*>(p.eventData)) : "");
    }
    void onInterface(AddServiceDiscoveryInterfacePayload& p)
    {
        interfaces.push_back(std::string(p.eventData->pInterfaceName) + "=" + p.eventData->pInterfaceIP);
    }
    void onShutdown(EarlyShutdownWarningPayload& p) { shutdown_state = p.eventData->WarningState; }
    void onNvm(NVMResultPayload& p)
    {
        // Flattens the result to "command/result/name space/key/bytes": a read that succeeded, for
        // name space 4 and key 2 with the bytes a and b, becomes "0/0/4/2/ab". The buffer is cut
        // by its length, since it carries no NUL.
        nvm.push_back(std::to_string(p.command) + "/" + std::to_string(p.result) + "/" + std::to_string(p.name_space) +
                      "/" + std::to_string(p.key) + "/" +
                      std::string(reinterpret_cast<const char*>(p.buffer), p.length));
    }
    void onNvmChange(NVMChangePayload& p) { nvm.push_back("change " + std::to_string(p.name_space) + "/" + std::to_string(p.key)); }
    void onIpc(IPCReceiveMessagePayload& p)
    {
        // The sender is printed in decimal, so address 0x20 with the bytes h and i gives "32:hi".
        // The message is bounded by its length, not by a terminator.
        ipc.push_back(std::to_string(p.sender) + ":" + std::string(reinterpret_cast<const char*>(p.message), p.length));
    }
    void onResponse(AsyncResponsePayload<void>& p)
    {
        // Gives "type/id/error code/text", with the text left empty for a null record. Like
        // onAnyEvent it reads up to a NUL, so the answering side must send one.
        responses.push_back(std::to_string(p.requestType) + "/" + std::to_string(p.id) + "/" +
                            std::to_string(p.error.errorCode) + "/" +
                            (p.responseData ? std::string(static_cast<const char*>(p.responseData)) : ""));
    }
    void onVin(SystemRequest_GetVINPayload& p)
    {
        // Takes exactly the stated length of pVIN and appends the error code, so a response that
        // reports an error shows its data as well: "WVW0000000001/3" is that number with error 3.
        vins.push_back(std::string(p.responseData->pVIN, p.responseData->length) + "/" +
                       std::to_string(p.error.errorCode));
    }
};

// The host's asynchronous-request function: notes type and id.
struct AsyncHost {
    // In call order, which the tests rely on when they pick a request by index. There is no lock,
    // so requests must be sent from one thread at a time.
    std::vector<std::pair<uint32_t, uint32_t>> requests;
};

// The context is the AsyncHost given to registerCallback. It comes back as a const pointer, and
// the cast is valid because the tests register hosts that are not const. Request data is ignored;
// only the type and the id are needed to answer later.
void async_request(const void* context, uint32_t reqType, uint32_t requestId, const void*)
{
    static_cast<AsyncHost*>(const_cast<void*>(context))->requests.emplace_back(reqType, requestId);
}

// Ties a Driver, which plays the host and feeds inputs in, to the fixture's dispatcher, which
// hands them to the bindings. The base is constructed first, so the dispatcher can be dereferenced
// in the constructor's initializer.
class Bindings : public HostFixture {
protected:
    Bindings() : driver(*dispatcher) {}

    // The shape of one trace line in the log, with its level prefix and closing newline.
    // texts_until_marker() is compared with whole lines, so both parts count.
    std::string trace(const std::string& message) { return "Trace: " + message + "\n"; }

    // Handles are locals of the test bodies and go before the fixture's members, so the receiver
    // outlives each binding that points at it.
    Receiver receiver;
    sfwhost::Driver driver;
};

// Three different events are raised. The handler runs for the first alone, yet the trigger count
// reaches 3, and only the delivered event writes a trace line: the two that are filtered out leave
// no trace.
TEST_F(Bindings, ATypedEventBindingGetsOnlyItsEventButCountsEveryOne)
{
    BindContext::Ptr handle = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
    ASSERT_TRUE(driver.addIPAdapter("fd00::1"));
    ASSERT_TRUE(driver.earlyShutdownWarning(1));
    ASSERT_TRUE(driver.removeIPAdapter("fd00::1"));
    EXPECT_EQ(receiver.adapters, std::vector<std::string>{"fd00::1"});
    EXPECT_EQ(handle->getTriggeredCount(), 3) << "every host event that reached the binding counts";
    EXPECT_EQ(texts_until_marker(),
              std::vector<std::string>{trace("Handle event from OEM with subtype: '" + name_of<AddIPAdapterPayload>() + "'.")});
}

// The removal of eth1 is raised between the others to show that it does not reach the binding for
// added interfaces, whose list must hold eth0 alone.
TEST_F(Bindings, EachTypedBindingSeesItsOwnRecord)
{
    auto a = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onRemoveAdapter));
    auto b = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onInterface));
    auto c = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onShutdown));
    ASSERT_TRUE(driver.removeIPAdapter("2001:db8::5"));
    ASSERT_TRUE(driver.addServiceDiscoveryInterface("eth0", "fe80::2"));
    ASSERT_TRUE(driver.removeServiceDiscoveryInterface("eth1", "fe80::3"));
    ASSERT_TRUE(driver.earlyShutdownWarning(7));
    EXPECT_EQ(receiver.adapters, std::vector<std::string>{"-2001:db8::5"});
    EXPECT_EQ(receiver.interfaces, std::vector<std::string>{"eth0=fe80::2"});
    EXPECT_EQ(receiver.shutdown_state, 7);
}

TEST_F(Bindings, TheUntypedBindingGetsEveryHostEventUntouched)
{
    auto handle = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAnyEvent));
    const std::string text = "raw";
    // The extra byte is the string's NUL, which onAnyEvent needs to find the end of the text.
    ASSERT_TRUE(driver.receiveEvent(999, std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1)));
    // The number of a known event with no record at all: the untyped binding passes it on as 501
    // with empty data instead of dropping it.
    ASSERT_TRUE(driver.receiveEvent(AddIPAdapter, {}));
    EXPECT_EQ(receiver.events, (std::vector<uint32_t>{999, 501}));
    EXPECT_EQ(receiver.event_bytes, (std::vector<std::string>{"raw", ""}));
    // The untyped binding logs "type" where a typed event binding logs "subtype". The line is the
    // same for both events, as it names the payload class and not the event number.
    const std::string line = trace("Handle event from OEM with type: '" + name_of<ReceiveEventPayload<void>>() + "'.");
    EXPECT_EQ(texts_until_marker(), (std::vector<std::string>{line, line}));
}

TEST_F(Bindings, NvmAndIpcInputsReachTheirBindings)
{
    auto results = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onNvm));
    auto changes = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onNvmChange));
    auto messages = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onIpc));
    ASSERT_TRUE(driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 4, 2, {'a', 'b'}));
    ASSERT_TRUE(driver.nvmChange(4, 3));
    ASSERT_TRUE(driver.ipcMessage(0x20, {'h', 'i'}));
    // Results and changes go to one list, so this checks the order of delivery too, and that
    // neither input reached the other's handler.
    EXPECT_EQ(receiver.nvm, (std::vector<std::string>{"0/0/4/2/ab", "change 4/3"}));
    EXPECT_EQ(receiver.ipc, std::vector<std::string>{"32:hi"});
    EXPECT_EQ(results->getTriggeredCount(), 1);
    EXPECT_EQ(texts_until_marker(),
              (std::vector<std::string>{
                  trace("Received response from OEM with type: '" + name_of<NVMResultPayload>() + "'."),
                  trace("Received response from OEM with type: '" + name_of<NVMChangePayload>() + "'."),
                  trace("Received response from OEM with type: '" + name_of<IPCReceiveMessagePayload>() + "'.")}));
}

// Subscribes to the dispatcher's event itself instead of through a binding, so no handle ends the
// subscription. It has to be removed by an equal delegate, same object and same method, before the
// local status object goes out of scope.
TEST_F(Bindings, IpcStatusReachesDirectSubscribers)
{
    struct Status {
        std::vector<std::pair<uint32_t, bool>> seen;
        void onStatus(const void* sender, IPCStatusPayload& p)
        {
            EXPECT_NE(sender, nullptr) << "raised with the dispatcher as sender";
            seen.emplace_back(p.moduleAddress, p.isAvailable);
        }
    } status;
    dispatcher->IPCStatusChanged += Poco::delegate(&status, &Status::onStatus);
    ASSERT_TRUE(driver.ipcStatus(0x31, Wexa_IPC_State_Available));
    ASSERT_TRUE(driver.ipcStatus(0x31, Wexa_IPC_State_Unavailable));
    dispatcher->IPCStatusChanged -= Poco::delegate(&status, &Status::onStatus);
    EXPECT_EQ(status.seen, (std::vector<std::pair<uint32_t, bool>>{{0x31, true}, {0x31, false}}));
}

// The first of two bindings fails, once with a Poco exception and once with a plain int. Both
// times the call into the dispatcher still succeeds and the second binding still gets the address.
TEST_F(Bindings, AThrowingHandlerIsContainedAndTheNextStillRuns)
{
    Receiver second;
    auto first_handle = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
    auto second_handle = dispatcher->bindResponse(Poco::delegate(&second, &Receiver::onAdapter));
    receiver.throw_poco = true;
    ASSERT_TRUE(driver.addIPAdapter("fd00::9")) << "nothing reaches the host";
    receiver.throw_poco = false;
    receiver.throw_other = true;
    ASSERT_TRUE(driver.addIPAdapter("fd00::a"));
    EXPECT_EQ(receiver.adapters, (std::vector<std::string>{"fd00::9", "fd00::a"}));
    EXPECT_EQ(second.adapters, (std::vector<std::string>{"fd00::9", "fd00::a"})) << "called in creation order, after";
    const std::string type = name_of<AddIPAdapterPayload>();
    const std::string handle_line = trace("Handle event from OEM with subtype: '" + type + "'.");
    // Three lines for each event: the trace written before the first handler runs, the error when
    // it throws, then the trace for the second handler. Only the Poco exception has a text to
    // quote; for the int the line just names the payload type.
    EXPECT_EQ(texts_until_marker(),
              (std::vector<std::string>{
                  handle_line,
                  "Error: Exception: Invalid argument: bad adapter while processing event from OEM with type: '" + type +
                      "'.\n",
                  handle_line, handle_line,
                  "Error: Exception while processing event from OEM with type: '" + type + "'.\n", handle_line}));
}

// The first delivery drops the only handle of the binding being called, so the binding has to last
// until its handler returns, and the walk over the subscribers has to survive the change. The
// second binding therefore hears both addresses, the first only "fd00::1".
TEST_F(Bindings, AHandlerMayReleaseItsOwnLastHandle)
{
    Receiver other;
    BindContext::Ptr self = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
    BindContext::Ptr remaining = dispatcher->bindResponse(Poco::delegate(&other, &Receiver::onAdapter));
    receiver.release_on_call = &self;
    ASSERT_TRUE(driver.addIPAdapter("fd00::1"));
    EXPECT_TRUE(self.isNull());
    ASSERT_TRUE(driver.addIPAdapter("fd00::2"));
    EXPECT_EQ(receiver.adapters, std::vector<std::string>{"fd00::1"});
    EXPECT_EQ(other.adapters, (std::vector<std::string>{"fd00::1", "fd00::2"}));
}

// Both bindings hold delegates that compare equal, so releasing one must take out its own
// subscription and no more. "a" arrives twice, then after one release "b" arrives once, giving a,
// a, b.
TEST_F(Bindings, TheSameHandlerBoundTwiceIsTwoSubscriptions)
{
    auto one = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
    auto two = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
    ASSERT_TRUE(driver.addIPAdapter("a"));
    EXPECT_EQ(receiver.adapters.size(), 2u);
    one = nullptr;
    ASSERT_TRUE(driver.addIPAdapter("b"));
    EXPECT_EQ(receiver.adapters, (std::vector<std::string>{"a", "a", "b"}));
}

// With the handle gone the inputs are still accepted but have nobody to go to. Trace lines come
// from the bindings, so the log stays empty as well.
TEST_F(Bindings, AReleasedBindingIsCalledNoMoreAndAnUnheardInputWritesNothing)
{
    auto handle = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAnyEvent));
    handle = nullptr;
    ASSERT_TRUE(driver.addIPAdapter("fd00::1"));
    ASSERT_TRUE(driver.nvmChange(1, 1));
    EXPECT_TRUE(receiver.events.empty());
    EXPECT_TRUE(texts_until_marker().empty());
}

// Follows one request through its life: call() sends type and id to the registered host function,
// the answers come back through the driver, and the binding compares ids before it lets its
// handler run.
TEST_F(Bindings, ARequestBindingTakesTheFirstResponseWithItsIdOnce)
{
    AsyncHost host;
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
    auto vin = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onVin));
    vin->call();
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].first, static_cast<uint32_t>(SystemRequest_GetVIN));
    const uint32_t id = host.requests[0].second;
    EXPECT_NE(id, 0xFFFFFFFFu) << "the entry carried the binding's id";
    // 0xFFFFFFFF is what an entry reports when no binding has visited it. The stored entry still
    // says so after the call, so one request's id cannot leak into the next use of that entry.
    EXPECT_EQ(dispatcher->getCallbacks(REQUEST_AsyncRequest_Callback_ID)[0].getCallContext()->getRequestId(),
              0xFFFFFFFFu)
        << "the registry's own entry keeps no pointer to the binding";

    // A neighbouring id has to be ignored and must not finish the binding. If id were 0 the
    // unsigned subtraction would give 0xFFFFFFFF, which still differs from it.
    ASSERT_TRUE(driver.vinResponse(id - 1, "WRONGVIN", 0));
    EXPECT_TRUE(receiver.vins.empty());
    EXPECT_FALSE(vin->isFinished());
    // The first match finishes the binding even though it carries error 3. The second has the same
    // id and no error but comes too late, so neither a second entry in vins nor a second trace
    // line appears.
    ASSERT_TRUE(driver.vinResponse(id, "WVW0000000001", 3));
    ASSERT_TRUE(driver.vinResponse(id, "WVW0000000002", 0));
    EXPECT_EQ(receiver.vins, std::vector<std::string>{"WVW0000000001/3"}) << "error code passed unchanged";
    EXPECT_TRUE(vin->isFinished());
    EXPECT_EQ(texts_until_marker(),
              std::vector<std::string>{trace("Received async response with request id: '" + std::to_string(id) +
                                             "' and returned payload type: '" +
                                             name_of<SystemRequest_GetVINPayload>() + "'.")});
    // Any entry the binding visits lends its id (here one of no slot).
    const CallbackEntry_t entry;
    EXPECT_EQ(entry.getCallContext()->getRequestId(), 0xFFFFFFFFu);
    // The entry is const, yet its call context reports another id afterwards: the visit changes
    // what the context reports and does not need a writable entry.
    vin->visitCall(entry);
    EXPECT_EQ(entry.getCallContext()->getRequestId(), id) << "a visited entry lends the binding's id";
    vin = nullptr; // a finished binding leaves cleanly
    // The id is now without a binding. The driver call still has to succeed, though nobody is left
    // to take the answer.
    ASSERT_TRUE(driver.vinResponse(id, "late", 0));
}

TEST_F(Bindings, TheUntypedRequestBindingCarriesAnyTypeAndRecord)
{
    AsyncHost host;
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
    auto request = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
    // The untyped binding has no payload class to fix the request type, so the caller passes type
    // and data itself. The GetVIN binding's call() takes neither.
    request->call(2002, nullptr);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].first, 2002u);
    const std::string answer = "key";
    // Four bytes are the three letters of "key" and the NUL that onResponse reads up to. The error
    // code 9 must come through next to the data.
    ASSERT_TRUE(driver.asyncResponse(2002, host.requests[0].second,
                                     std::vector<uint8_t>(answer.c_str(), answer.c_str() + 4), 9));
    EXPECT_EQ(receiver.responses, std::vector<std::string>{"2002/" + std::to_string(host.requests[0].second) + "/9/key"});
}

// Without call() the binding has no id, which the log shows as -1. Id 0 is tried on purpose: it is
// a real id, the first one a process hands out, so an unsent request must not be taken to match
// it. Each ignored response writes its own error line.
TEST_F(Bindings, ARequestThatNeverWentOutIgnoresEveryResponseWithALine)
{
    auto request = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
    ASSERT_TRUE(driver.asyncResponse(1, 0, {}, 0));
    ASSERT_TRUE(driver.asyncResponse(1, 12345, {}, 0));
    EXPECT_TRUE(receiver.responses.empty());
    const std::string line = "Error: RequestResponseBinding: Callback with async request expected but call with: -1 "
                             "used. Binding IGNORED\n";
    EXPECT_EQ(texts_until_marker(), (std::vector<std::string>{line, line}));
}

TEST_F(Bindings, RequestIdsFollowOneAnotherAcrossBothKinds)
{
    AsyncHost host;
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
    auto first = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
    auto second = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onVin));
    OEMDispatcher another;
    ASSERT_EQ(another.registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
    auto third = another.withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
    first->call(1, nullptr);
    second->call();
    third->call(1, nullptr);
    ASSERT_EQ(host.requests.size(), 3u);
    // Only differences are compared, because earlier cases in the same process may have used up
    // ids. If the first request gets n, the typed one gets n + 1 and the one on the other
    // dispatcher n + 2.
    EXPECT_EQ(host.requests[1].second, host.requests[0].second + 1);
    EXPECT_EQ(host.requests[2].second, host.requests[0].second + 2) << "one counter for every dispatcher";
}

// The counter belongs to the process and not to a dispatcher, so its start can only be seen where
// no other case has drawn an id before. The child reports through its returned string, empty
// meaning success.
TEST(BindingsFresh, TheFirstRequestIdOfAProcessIsZero)
{
    const std::string outcome = nx::testing::run_in_fresh_process([]() -> std::string {
        OEMDispatcher dispatcher;
        AsyncHost host;
        dispatcher.registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request));
        Receiver receiver;
        auto request = dispatcher.withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
        request->call(1, nullptr);
        if (host.requests.size() != 1 || host.requests[0].second != 0) {
            // If no request went out, the text shows 4294967295: the -1 takes the unsigned type of
            // the other branch. A failed registerCallback above would show up here too, as its
            // result is not checked.
            return "first id is " + std::to_string(host.requests.empty() ? -1 : host.requests[0].second);
        }
        return "";
    });
    EXPECT_EQ(outcome, "");
}

// Both orders of release: each binding kind, its handle released before or
// after its dispatcher is destroyed. ASan reports any touch of a gone one.
TEST(BindingsLifetime, HandlesAndDispatcherGoInEitherOrder)
{
    for (const bool dispatcher_first : {true, false}) {
        Receiver receiver;
        auto dispatcher = std::make_unique<OEMDispatcher>();
        AsyncHost host;
        ASSERT_EQ(dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
        // Five bindings that only listen, followed by two requests, one left unanswered and one
        // finished. This way each order of release is tried on idle, waiting and finished
        // bindings.
        std::vector<BindContext::Ptr> handles = {
            dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter)),
            dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAnyEvent)),
            dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onNvm)),
            dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onNvmChange)),
            dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onIpc)),
        };
        auto waiting = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onResponse));
        auto finished = dispatcher->withAsyncResponse(Poco::delegate(&receiver, &Receiver::onVin));
        waiting->call(5, nullptr);
        finished->call();
        sfwhost::Driver driver(*dispatcher);
        // Index 1 belongs to finished, since waiting was called first and took index 0.
        ASSERT_TRUE(driver.vinResponse(host.requests[1].second, "VIN", 0));
        ASSERT_TRUE(finished->isFinished());

        if (dispatcher_first) {
            dispatcher.reset();
            EXPECT_EQ(handles[0]->referenceCount(), 1) << "the subscriber's handle is all that holds it";
            handles.clear();
            waiting = nullptr;
            finished = nullptr;
        } else {
            handles.clear();
            waiting = nullptr;
            finished = nullptr;
            // The dispatcher still lives but its bindings are gone, so an event and an answer to
            // the waiting request's real id must find nobody.
            ASSERT_TRUE(driver.addIPAdapter("x"));
            ASSERT_TRUE(driver.asyncResponse(5, host.requests[0].second, {}, 0));
            EXPECT_TRUE(receiver.responses.empty());
            // Empty events prove that each binding took itself off both its input and
            // DispatcherDestroyed. A delegate left behind would point at a binding that no longer
            // exists when the dispatcher is destroyed next.
            EXPECT_EQ(dispatcher->DispatcherDestroyed.empty(), true) << "every binding left DispatcherDestroyed";
            EXPECT_EQ(dispatcher->ReceiveEventReceived.empty(), true);
            EXPECT_EQ(dispatcher->AsyncResponseReceived.empty(), true);
            dispatcher.reset();
        }
        EXPECT_EQ(receiver.vins, std::vector<std::string>{"VIN/0"});
    }
}

// A subscriber of one dispatcher event that hears nothing but marks who
// walks past it: a removal from the event compares the delegate it removes
// with every one subscribed before it (through unwrap), a notification calls
// it in its turn. Either may be held there once, at a gate.
struct Waypoint_marks {
    // Guards the walkers and the two hold flags. It is never held while a thread waits at a gate,
    // or walked() and other threads passing the waypoint would block with it.
    std::mutex mutex;
    std::vector<pid_t> walkers; // threads that walked past in a removal
    bool hold_walk = false;     // hold the next walker
    bool hold_call = false;     // hold the next notification
    nx::testing::Gate walk_gate;
    nx::testing::Gate call_gate;
    // Set once the held notification has left its gate. A thread seen asleep after that is waiting
    // somewhere else, not here.
    std::atomic<bool> call_passed{false};

    std::vector<pid_t> walked()
    {
        std::lock_guard lock(mutex);
        return walkers;
    }
};

// An event keeps a clone of the delegate it is given, so the marks are shared through a pointer:
// the test and the stored clone see the same flags, gates and walkers.
template <typename TArgs>
class Waypoint final : public Poco::AbstractDelegate<TArgs> {
public:
    explicit Waypoint(std::shared_ptr<Waypoint_marks> marks) : m_marks(std::move(marks)) {}

    bool notify(const void*, TArgs&) override
    {
        // The flag is taken and cleared in one locked step, so exactly one notification is held
        // and later ones go straight through.
        if (take(m_marks->hold_call)) {
            m_marks->call_gate.pass();
            m_marks->call_passed = true;
        }
        return true;
    }
    // Two waypoints are equal when they share their marks, which makes a clone equal to its
    // source. Any other delegate fails the cast and is unequal.
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* same = dynamic_cast<const Waypoint*>(&other);
        return same != nullptr && same->m_marks == m_marks;
    }
    Poco::AbstractDelegate<TArgs>* clone() const override { return new Waypoint(*this); }
    void disable() override {}
    // A Poco delegate that is compared with this one calls unwrap() on it, so each call here means
    // that a removal is passing. The thread is noted before it may be held, and returning this
    // lets the comparison fail, so the removal moves on to the next subscriber.
    const Poco::AbstractDelegate<TArgs>* unwrap() const override
    {
        bool hold = false;
        {
            std::lock_guard lock(m_marks->mutex);
            m_marks->walkers.push_back(gettid());
            hold = std::exchange(m_marks->hold_walk, false);
        }
        if (hold) {
            m_marks->walk_gate.pass();
        }
        return this;
    }

private:
    bool take(bool& flag) const
    {
        std::lock_guard lock(m_marks->mutex);
        return std::exchange(flag, false);
    }

    std::shared_ptr<Waypoint_marks> m_marks;
};

// The last handle released on one thread while the dispatcher is destroyed
// on another, each side held where it is half-way through:
// - release first: the release held while it leaves DispatcherDestroyed (its
//   input left already), the dispatcher's farewell then reaching the binding;
// - destruction first: the farewell held while it takes the binding off its
//   input, the release then coming.
// Whichever side came first leaves the dispatcher's events, the other waits
// for it and then touches none of them: the waypoints subscribed before the
// binding see only the first side walk past. Run in a fresh process: a
// deadlock leaves threads that nothing can end.
struct Meeting {
    const char* name;
    bool request;
    bool release_first;
};

// Plays one meeting and returns an empty string on success, otherwise the problems found, joined
// in order. It goes on after a missed step, so that the gates are still opened and the threads get
// their chance to end.
std::string meet(const Meeting& row)
{
    // Kept on the heap because two threads work on it: if they never end, the scene has to outlive
    // this function.
    struct Scene {
        Receiver receiver;
        AsyncHost host;
        std::unique_ptr<OEMDispatcher> dispatcher = std::make_unique<OEMDispatcher>();
        std::shared_ptr<Waypoint_marks> farewell = std::make_shared<Waypoint_marks>();
        std::shared_ptr<Waypoint_marks> input = std::make_shared<Waypoint_marks>();
        BindContext::Ptr handle;
        // Both ids are 0 until their thread has started, which no running thread gets from
        // gettid(), so a value other than 0 means that the id may be used.
        std::atomic<pid_t> releaser{0};
        std::atomic<pid_t> destroyer{0};
        std::atomic<bool> released{false};
        std::atomic<bool> destroyed{false};
    };
    auto scene = std::make_unique<Scene>();
    Scene& s = *scene;
    // Subscribed ahead of the binding, since a removal only compares with the delegates it meets
    // before its own. A waypoint added after the binding would record nothing.
    s.dispatcher->DispatcherDestroyed += Waypoint<OEMDispatcher*>(s.farewell);
    if (row.request) {
        s.dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &s.host, fn(&async_request));
        s.dispatcher->AsyncResponseReceived += Waypoint<AsyncResponsePayload<void>>(s.input);
        s.handle = s.dispatcher->withAsyncResponse(Poco::delegate(&s.receiver, &Receiver::onResponse));
    } else {
        s.dispatcher->ReceiveEventReceived += Waypoint<ReceiveEventPayload<void>>(s.input);
        s.handle = s.dispatcher->bindResponse(Poco::delegate(&s.receiver, &Receiver::onAdapter));
    }
    const auto bound = std::chrono::milliseconds(wait_ms);
    std::string problem;
    std::thread destroying;
    std::thread releasing;
    const auto destroy = [&s] {
        s.destroyer = gettid();
        s.dispatcher.reset();
        s.destroyed = true;
    };
    const auto release = [&s] {
        s.releaser = gettid();
        s.handle = nullptr;
        s.released = true;
    };
    // Destruction starts first but is stopped at the waypoint, before the binding's turn. The
    // release then leaves the input and is stopped while leaving DispatcherDestroyed. Only now may
    // the notification go on to the binding, where it must sleep until the release is let go. An
    // event that blocked removals during a notification would never let walk_gate be reached.
    if (row.release_first) {
        s.farewell->hold_call = true;
        s.farewell->hold_walk = true;
        destroying = std::thread(destroy);
        if (!s.farewell->call_gate.wait_held()) {
            problem = "the dispatcher's end never told its bindings; ";
        }
        releasing = std::thread(release);
        if (!s.farewell->walk_gate.wait_held()) {
            problem += "the release never left DispatcherDestroyed; ";
        }
        s.farewell->call_gate.open();
        // First the destroyer must have left its own gate, then it must fall asleep. Without the
        // first check, its sleep at call_gate could be taken for waiting on the binding.
        if (!nx::testing::eventually([&] { return s.farewell->call_passed.load(); }) ||
            !waits_asleep(s.destroyer, bound)) {
            problem += "the dispatcher's end went on past a binding that was leaving; ";
        }
        s.farewell->walk_gate.open();
    } else {
        // Here the destroying thread is stopped while it takes the binding off its input, so it is
        // already in the middle of the farewell when the release arrives. The release has to sleep
        // until that is done.
        s.input->hold_walk = true;
        destroying = std::thread(destroy);
        if (!s.input->walk_gate.wait_held()) {
            problem = "the dispatcher's end never took the binding off its input; ";
        }
        releasing = std::thread(release);
        // Waits for the id to be published first, as waits_asleep() needs a real thread to look
        // at.
        if (!nx::testing::eventually([&] { return s.releaser.load() != 0; }) || !waits_asleep(s.releaser, bound)) {
            problem += "the release did not wait for the binding's farewell; ";
        }
        s.input->walk_gate.open();
    }
    // Joining a stuck thread would hang for good, so the end of both is awaited with a bound. On
    // failure the threads are detached and the scene is deliberately leaked, because they may
    // still be using it.
    if (!nx::testing::eventually([&] { return s.released && s.destroyed; }, bound)) {
        // Stuck for good: what the threads use stays theirs.
        destroying.detach();
        releasing.detach();
        (void)scene.release();
        return problem + std::string("stuck:") + (s.released ? "" : " the release") +
               (s.destroyed ? "" : " the dispatcher's end");
    }
    destroying.join();
    releasing.join();
    // Both threads are joined, so the lists are final. Each must hold exactly one id, that of the
    // side that came first: two entries mean that both sides removed the binding, and another id
    // means that the wrong one did.
    const pid_t first = row.release_first ? s.releaser.load() : s.destroyer.load();
    const std::vector<pid_t> only_first{first};
    if (s.input->walked() != only_first) {
        problem += "the input event was left by " + std::to_string(s.input->walked().size()) +
                   " walks, not once by the first side; ";
    }
    if (s.farewell->walked() != only_first) {
        problem += "DispatcherDestroyed was left by " + std::to_string(s.farewell->walked().size()) +
                   " walks, not once by the first side; ";
    }
    return problem;
}

TEST(BindingsLifetime, AReleaseMeetingTheDispatchersEndOnAnotherThreadLeavesOnce)
{
    const std::string outcome = nx::testing::run_in_fresh_process([] {
        std::string problems;
        // Both kinds of binding in both orders. The rows' problems are gathered into one string,
        // so a failure in one does not hide the others.
        for (const Meeting row : {Meeting{"event binding, release first", false, true},
                                  Meeting{"event binding, destruction first", false, false},
                                  Meeting{"request binding, release first", true, true},
                                  Meeting{"request binding, destruction first", true, false}}) {
            const std::string problem = meet(row);
            if (!problem.empty()) {
                problems += std::string(row.name) + ": " + problem + "\n";
            }
        }
        return problems;
    });
    EXPECT_EQ(outcome, "");
}

// Bindings created and released on several threads while the host raises
// events on another: a release waits for a delivery in progress, and no
// handler runs on a released binding (TSan watches the receivers).
TEST(BindingsThreads, ReleasesRaceDeliveriesSafely)
{
    auto dispatcher = std::make_unique<OEMDispatcher>();
    std::atomic<bool> stop{false};
    std::thread host([&] {
        sfwhost::Driver driver(*dispatcher);
        while (!stop.load()) {
            driver.addIPAdapter("fd00::1");
            driver.nvmChange(1, 2);
        }
    });
    std::vector<std::thread> subscribers;
    // Three threads make 200 rounds with two bindings each, 1200 subscriptions and releases in
    // all, while the host thread keeps raising both events.
    for (int t = 0; t < 3; ++t) {
        subscribers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Receiver receiver;
                auto a = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onAdapter));
                auto b = dispatcher->bindResponse(Poco::delegate(&receiver, &Receiver::onNvmChange));
                // Gives the host thread a chance to deliver between binding and release, so that
                // some releases meet a running handler.
                std::this_thread::yield();
                a = nullptr;
                b = nullptr;
                // The receiver dies here: no delivery may still be using it.
            }
        });
    }
    for (auto& subscriber : subscribers) {
        subscriber.join();
    }
    // The host is stopped only after the subscribers are done, so that deliveries go on for as
    // long as bindings come and go.
    stop = true;
    host.join();
    Receiver last;
    auto held = dispatcher->bindResponse(Poco::delegate(&last, &Receiver::onAdapter));
    // The join makes this sequential: the dispatcher ends on a thread other than the one that made
    // the binding, and the handle is released only afterwards.
    std::thread([&] { dispatcher.reset(); }).join();
    held = nullptr;
}

// A release on one thread while the host delivers to the same binding on
// another, for each kind of binding: the release returns only once the
// handler has, and from then on the input reaches the handler no more, so the
// receiver may go as soon as the release returned. The held handler then
// subscribes to the event that delivers it, as handlers may.
TEST(BindingsThreads, AReleaseWaitsForTheDeliveryInFlightAndEndsTheSubscription)
{
    struct Held {
        nx::testing::Gate gate;
        std::atomic<int> calls{0};
        OEMDispatcher* dispatcher = nullptr;
        Receiver* other = nullptr;
        // Written by the handler on the host's thread and read by the test only after that thread
        // is joined, which is why it needs no lock.
        BindContext::Ptr kept;
        void onAdapter(AddIPAdapterPayload&)
        {
            ++calls;
            gate.pass();
            // Runs while another thread waits to release this very binding, and subscribes to the
            // event being delivered. It would deadlock if the delivery held a lock that
            // subscribing needs.
            kept = dispatcher->bindResponse(Poco::delegate(other, &Receiver::onAdapter));
        }
        void onVin(SystemRequest_GetVINPayload&)
        {
            ++calls;
            gate.pass();
        }
    };
    struct Row {
        const char* kind;
        bool request;
    };
    for (const Row row : {Row{"event binding", false}, Row{"request binding", true}}) {
        SCOPED_TRACE(row.kind);
        auto dispatcher = std::make_unique<OEMDispatcher>();
        AsyncHost host;
        ASSERT_EQ(dispatcher->registerCallback(REQUEST_AsyncRequest_Callback_ID, &host, fn(&async_request)), None);
        Receiver other;
        auto held = std::make_unique<Held>();
        held->dispatcher = dispatcher.get();
        held->other = &other;
        BindContext::Ptr handle;
        std::function<void()> raise;
        sfwhost::Driver driver(*dispatcher);
        if (row.request) {
            auto vin = dispatcher->withAsyncResponse(Poco::delegate(held.get(), &Held::onVin));
            vin->call();
            ASSERT_EQ(host.requests.size(), 1u);
            const uint32_t id = host.requests[0].second;
            raise = [&driver, id] { driver.vinResponse(id, "VIN", 0); };
            // The local vin goes at the end of this block, leaving handle as the only one the test
            // holds, so clearing it later is the last release.
            handle = vin;
        } else {
            handle = dispatcher->bindResponse(Poco::delegate(held.get(), &Held::onAdapter));
            raise = [&driver] { driver.addIPAdapter("fd00::1"); };
        }
        std::thread hosting(raise);
        // True once the handler is inside its gate. Only then is the release started, so that it
        // surely meets a delivery in progress.
        const bool delivering = held->gate.wait_held();
        std::atomic<pid_t> releaser{0};
        auto released = std::async(std::launch::async, [&] {
            releaser = gettid();
            handle = nullptr;
        });
        // Without a held delivery there is nothing to wait for, so the rest is skipped. Otherwise
        // the releasing thread must have started and gone to sleep.
        const bool waiting = delivering && nx::testing::eventually([&] { return releaser.load() != 0; }) &&
                             waits_asleep(releaser.load(), std::chrono::milliseconds(wait_ms));
        // Sampled before the gate opens, because afterwards a finished release would prove
        // nothing.
        const bool returned_early = released.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        held->gate.open();
        hosting.join();
        ASSERT_EQ(released.wait_for(std::chrono::milliseconds(wait_ms)), std::future_status::ready);
        // Checked only now: a failing ASSERT leaves the test at once, and destroying hosting
        // before its join would end the whole program.
        ASSERT_TRUE(delivering);
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(returned_early) << "the release returned while its handler still ran";
        EXPECT_EQ(held->calls.load(), 1);
        // Copied out first, since held owns the handle its handler made and would take that
        // subscription with it.
        BindContext::Ptr kept = held->kept;
        held.reset();  // gone now: a later input must not reach it (ASan)
        raise();
        raise();
        // In the event row the two later inputs give 2; a 3 would mean that a binding made during
        // a delivery also heard that delivery. In the request row the handler subscribes to
        // nothing, so the count is 0.
        EXPECT_EQ(other.adapters.size(), row.request ? 0u : 2u) << "the subscription made by the handler stands";
        kept = nullptr;
    }
}

} // namespace

namespace {

// A context on its own, as a caller that waits for triggers holds one: it
// counts its triggers, raises its event for each, ignores visits, and goes
// with its last handle (the leak check would show one that stayed).
TEST(BindContextAlone, CountsTriggersAndGoesWithItsLastHandle)
{
    struct Listener {
        int heard = 0;
        BindContext* sender = nullptr;
        // The event's argument type is a pointer to the context, and Poco hands arguments over by
        // reference, hence the reference to a pointer.
        void onTriggered(const void*, BindContext*& context)
        {
            ++heard;
            sender = context;
        }
    } listener;
    BindContext::Ptr context(new BindContext);
    context->triggered += Poco::delegate(&listener, &Listener::onTriggered);
    EXPECT_FALSE(context->wasTriggered());
    // Comes before the triggers, so a visit that counted as one would make the count below 3
    // instead of 2.
    context->visitCall(CallbackEntry_t());
    context->trigger();
    context->trigger();
    EXPECT_EQ(context->getTriggeredCount(), 2);
    EXPECT_TRUE(context->wasTriggered());
    EXPECT_EQ(listener.heard, 2);
    EXPECT_EQ(listener.sender, context.get());
    context->triggered -= Poco::delegate(&listener, &Listener::onTriggered);
    context = nullptr;
}

// The handler a binding keeps: nothing, or one handler of one payload
// class, shared by copies.
TEST(GenericDelegateAlone, HoldsNothingOrOneHandlerOfOneClass)
{
    // Static because the handler is a plain function pointer: the lambda may capture nothing, but
    // it can reach a static.
    static int heard;
    heard = 0;  // also when the program repeats its cases
    const auto handler = Poco::SharedPtr<Poco::AbstractDelegate<int>>(
        new Poco::FunctionDelegate<int>(+[](const void*, int& value) { heard += value; }));
    int one = 1;
    GenericDelegate empty;
    // With no handler there is no payload class to match, so notify reports a bad cast and not a
    // null pointer.
    EXPECT_THROW(empty.notify(nullptr, one), Poco::BadCastException);

    GenericDelegate held(handler);
    GenericDelegate copy(held);
    held.notify(nullptr, one);
    copy.notify(nullptr, one);
    EXPECT_EQ(heard, 2);
    // The test's own pointer, held and copy: copying a GenericDelegate shares the handler and does
    // not clone it.
    EXPECT_EQ(handler.referenceCount(), 3);
    long other = 1;
    // The payload class must match exactly. A long is refused although it would convert to int,
    // and heard stays at 2.
    EXPECT_THROW(held.notify(nullptr, other), Poco::BadCastException);
    // Clears this holder alone. The copy keeps its share of the handler and takes heard from 2 to
    // 3.
    held.clear();
    EXPECT_THROW(held.notify(nullptr, one), Poco::BadCastException);
    copy.notify(nullptr, one);
    EXPECT_EQ(heard, 3);
    // A null handler of the right class is not the same as holding nothing: the class matches, and
    // the failure only comes when the null pointer is used.
    EXPECT_THROW(GenericDelegate(Poco::SharedPtr<Poco::AbstractDelegate<int>>()).notify(nullptr, one),
                 Poco::NullPointerException);
}

} // namespace
