// The callback registry: what is stored, what is refused with which line,
// and in which order the host's functions are called.

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace sfw_host_test;
using OEMInterface::OEMDispatcher;

// Checks OEMDispatcher's registry through plain functions registered with the addresses of two
// static ints; the ints' values are never read, so a context is nothing but an identity here. The
// fixture registers a log recorder first, so a refusal can be checked by its return code, by the
// list from getCallbacks and by the texts that reached the recorder. texts_until_marker waits
// until earlier texts are delivered and therefore has to run before recorded() is indexed. The
// last two tests use no fixture and build an entry or a dispatcher of their own.
int context_a = 0;
int context_b = 0;

// Calls a sync-request function saw, as (context, request type).
thread_local std::vector<std::pair<const void*, uint32_t>>* calls = nullptr;

// Appends to the vector that the calling thread's `calls` points to and does nothing while that is
// null. A call made on another thread would not show up in the test's vector.
void note_request(const void* context, uint32_t reqType, const void*, void*)
{
    if (calls != nullptr) {
        calls->emplace_back(context, reqType);
    }
}

// Gives a second function address, so that two entries can share a context and still differ. It
// records nothing, so its call leaves no trace in `seen`.
void other_request(const void*, uint32_t, const void*, void*) {}

using Dispatcher = HostFixture;

// The second registration also returns None, so a caller cannot tell a duplicate by the result;
// the list size and the debug text show it.
TEST_F(Dispatcher, SamePairTwiceIsOneEntryAndADebugLine)
{
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), None);
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), None);
    EXPECT_EQ(dispatcher->getCallbacks(REQUEST_SyncRequest_Callback_ID).size(), 1u);

    // The message holds the context as a stream prints a const void*, a form left to the standard
    // library, so the expected address is formatted the same way.
    std::ostringstream context;
    context << static_cast<const void*>(&context_a);
    const auto seen = texts_until_marker();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Debug: Callback (id: 6, ctx: " + context.str() + ") already registered.\n");
    EXPECT_EQ(recorded(log.get())[0].level, WeXa_Log_Level_Debug);
}

// Runs three null combinations through both registering and unregistering. With both arguments
// null the context line alone is expected, so one refusal gives one text.
TEST_F(Dispatcher, NullContextOrFunctionIsRefusedWithItsLine)
{
    struct Case {
        bool registering;
        const void* context;
        const void* function;
        std::string line;
    };
    const std::vector<Case> cases = {
        {true, nullptr, fn(&note_request),
         "Error: Context can not be nullptr. Provide a valid context when registering callbacks.\n"},
        {true, &context_a, nullptr,
         "Error: Callback can not be nullptr. Provide a valid callback when registering callbacks.\n"},
        {true, nullptr, nullptr,
         "Error: Context can not be nullptr. Provide a valid context when registering callbacks.\n"},
        {false, nullptr, fn(&note_request),
         "Error: Context can not be nullptr. Provide a valid context when unregistering callbacks.\n"},
        {false, &context_a, nullptr,
         "Error: Callback can not be nullptr. Provide a valid callback when unregistering callbacks.\n"},
        {false, nullptr, nullptr,
         "Error: Context can not be nullptr. Provide a valid context when unregistering callbacks.\n"},
    };
    for (const auto& c : cases) {
        const auto result = c.registering
                                ? dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, c.context, c.function)
                                : dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, c.context, c.function);
        EXPECT_EQ(result, Nullptr) << c.line;
    }
    const auto seen = texts_until_marker();
    // Six refusals must give exactly six texts; a text's index is then also its case's index in
    // the loop below.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i], cases[i].line);
        EXPECT_EQ(recorded(log.get())[i].level, WeXa_Log_Level_Error);
    }
    EXPECT_TRUE(dispatcher->getCallbacks(REQUEST_SyncRequest_Callback_ID).empty());
}

// Removal matches slot, context and function together. Unlike null arguments, a pair that is
// merely absent returns Nullptr without a log text.
TEST_F(Dispatcher, RemovingAPairThatIsNotThereIsRefusedSilently)
{
    EXPECT_EQ(dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), Nullptr);
    EXPECT_EQ(dispatcher->unregisterCallback(static_cast<CallbackID_t>(77), &context_a, fn(&note_request)), Nullptr);
    // One real entry is needed from here on, so that the next two calls fail on the differing
    // context or function and not on an empty list.
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), None);
    EXPECT_EQ(dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, &context_b, fn(&note_request)), Nullptr);
    EXPECT_EQ(dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&other_request)), Nullptr);
    EXPECT_TRUE(texts_until_marker().empty());
}

TEST_F(Dispatcher, EveryPairIsCalledInRegistrationOrderWithItsOwnContext)
{
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), None);
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_b, fn(&note_request)), None);
    ASSERT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&other_request)), None);
    std::vector<std::pair<const void*, uint32_t>> seen;
    // `calls` is thread_local, so `seen` fills only if callSyncRequest runs the functions on this
    // thread. The pointer is cleared right after the call, so that it cannot outlive the local
    // vector.
    calls = &seen;
    dispatcher->callSyncRequest(4242, nullptr, nullptr);
    calls = nullptr;
    const std::vector<std::pair<const void*, uint32_t>> expected = {{&context_a, 4242}, {&context_b, 4242}};
    EXPECT_EQ(seen, expected);

    // Removing the first leaves the others in their order.
    ASSERT_EQ(dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request)), None);
    // Of (a, note), (b, note), (a, other) the first is gone, so index 0 is now context_b's entry
    // and index 1 the one with other_request.
    const auto& left = dispatcher->getCallbacks(REQUEST_SyncRequest_Callback_ID);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].context, &context_b);
    EXPECT_EQ(left[1].callback, fn(&other_request));
    EXPECT_EQ(left[1].callbackTypeId, REQUEST_SyncRequest_Callback_ID);
}

// Slot numbers outside the named 0 to 10 are accepted as well, here 42 for storing and 77 for
// reading.
TEST_F(Dispatcher, AnySlotNumberGetsItsOwnList)
{
    ASSERT_EQ(dispatcher->registerCallback(static_cast<CallbackID_t>(42), &context_a, fn(&note_request)), None);
    EXPECT_EQ(dispatcher->getCallbacks(static_cast<CallbackID_t>(42)).size(), 1u);
    const auto& empty = dispatcher->getCallbacks(static_cast<CallbackID_t>(77));
    EXPECT_TRUE(empty.empty());
    // Equal addresses show that both calls refer to one stored list and not to a temporary.
    EXPECT_EQ(&dispatcher->getCallbacks(static_cast<CallbackID_t>(77)), &empty) << "the empty slot stays";
}

TEST_F(Dispatcher, AnEntryOfTheAsyncSlotVisitedByTheDispatcherIsReported)
{
    const OEMInterface::CallbackEntry_t entry(REQUEST_AsyncRequest_Callback_ID, &context_a, fn(&note_request));
    dispatcher->visitCall(entry);
    const OEMInterface::CallbackEntry_t other(REQUEST_SyncRequest_Callback_ID, &context_a, fn(&note_request));
    // An entry of the sync slot must add no text, hence the single text expected below.
    dispatcher->visitCall(other);
    const auto seen = texts_until_marker();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Error: OEMDispatcher: no callback with async request expected but used");
    EXPECT_EQ(recorded(log.get())[0].level, WeXa_Log_Level_Error);
}

TEST(DispatcherEntry, DefaultEntryBelongsToNoSlotAndNoRequest)
{
    const OEMInterface::CallbackEntry_t entry;
    EXPECT_EQ(static_cast<uint32_t>(entry.callbackTypeId), 0xFFFFFFFFu);
    EXPECT_EQ(entry.context, nullptr);
    EXPECT_EQ(entry.getCallContext()->getRequestId(), 0xFFFFFFFFu);
}

// The slots the framework calls exist from construction on: framework
// threads calling into a fresh dispatcher at once never change the
// registry's map (TSan checks this).
TEST(DispatcherSlots, ConcurrentFirstCallsOnAFreshDispatcherDoNotRace)
{
    // The fixture is avoided because its constructor registers a log function, which would touch
    // the registry before the threads do.
    OEMDispatcher dispatcher;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([&dispatcher, t] {
            for (int i = 0; i < 50; ++i) {
                WeXa_Ifc_ClientData_t data{};
                dispatcher.callSyncRequestGetClientType(nullptr, &data);
                uint8_t* buffer = nullptr;
                dispatcher.callIPCAcquireMessageBuffer(16, &buffer);
                dispatcher.callNVMCommand(NVMCmd_Read, 1, static_cast<uint32_t>(t), 0, nullptr);
                dispatcher.callLogMessage(WeXa_Log_Level_Info, "text\n");
            }
        });
    }
    // The threads use the dispatcher by reference, so they must be finished before its slots are
    // read and before it is destroyed.
    for (auto& thread : threads) {
        thread.join();
    }
    // Calling into a slot must not add an entry to it, so the named slots 0 to 10 are still empty.
    for (uint32_t slot = 0; slot <= 10; ++slot) {
        EXPECT_TRUE(dispatcher.getCallbacks(static_cast<CallbackID_t>(slot)).empty());
    }
}

} // namespace
