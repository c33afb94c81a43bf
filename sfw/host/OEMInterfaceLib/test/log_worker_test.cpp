// The log worker: texts reach the host's log functions unchanged, in queue
// order, on the worker thread; a slow host never blocks the logger, the
// bound drops and counts, and destruction never hangs on queued texts.

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace sfw_host_test;
using OEMInterface::OEMDispatcher;
using OEMInterface::OEMLogMessageHandler;
using OEMInterface::Scoped_logger;

using LogWorker = HostFixture;

// Follows log texts from callLogMessage through the queue and the worker thread to the recorders
// registered in the log slot. Delivery is asynchronous, so a test waits for a number of texts, or
// for the marker, before it reads the records. Tests that need texts to pile up keep to one order:
// block the recorder, log one text, wait until the worker is stuck in it, queue the rest, release.
// Hooks run on the worker thread, which lets some tests log from inside a host function. The
// shutdown and console tests manage a dispatcher of their own, because its destruction is part of
// what they check.
TEST_F(LogWorker, TextIsPassedAsAnArgumentNeverAsTheFormat)
{
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "100%s%n done %d\n");
    ASSERT_TRUE(sfwhost_log_wait(log.get(), 1, wait_ms));
    const auto seen = recorded(log.get());
    EXPECT_EQ(seen[0].text, "100%s%n done %d\n");
    // A format of "%s" proves that the text travelled as an argument. Used as the format itself,
    // its %s and %d would read arguments that are not there and %n would write through one.
    EXPECT_EQ(seen[0].format, "%s");
    sfwhost_log_record record{};
    ASSERT_TRUE(sfwhost_log_get(log.get(), 0, &record));
    EXPECT_EQ(record.instanceId, 0u);
}

TEST_F(LogWorker, LinesCarryTheLevelWordOfTheirHostLevel)
{
    const std::vector<std::pair<WeXa_LOG_Levels_t, std::string>> table = {
        {WeXa_Log_Level_Trace, "Trace: line\n"},
        {WeXa_Log_Level_Debug, "Debug: line\n"},
        {WeXa_Log_Level_Info, "Info: line\n"},
        {WeXa_Log_Level_Error, "Error: line\n"},
    };
    for (const auto& [level, line] : table) {
        // The unnamed logger lives until the end of the statement, so "line" is streamed before it
        // is destroyed. The level word and the newline in the expected text are not streamed here;
        // the logger has to add them.
        Scoped_logger<OEMDispatcher>(level, dispatcher.get()).stream() << "line";
    }
    const auto all = texts_after(table.size());
    const auto seen = recorded(log.get());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(seen[i].text, table[i].second);
        EXPECT_EQ(seen[i].level, table[i].first) << "the level is passed on unfiltered";
    }
}

// Two recorders note into one shared list, which makes the order across both visible. "1:b" ahead
// of "2:a" would mean that a text had overtaken the previous one.
TEST_F(LogWorker, EachTextGoesToEveryLogFunctionBeforeTheNext)
{
    std::unique_ptr<sfwhost_log, decltype(&sfwhost_log_destroy)> second(sfwhost_log_create(), &sfwhost_log_destroy);
    ASSERT_EQ(dispatcher->registerCallback(LOG_Message_Callback_ID, second.get(), fn(&sfwhost_log_message)), None);

    struct Order {
        std::mutex mutex;
        std::vector<std::string> seen;
    } order;
    // Passed to the hook as its data pointer, so that one captureless function can serve both
    // recorders and still tell them apart.
    struct Tag {
        Order* order;
        const char* who;
    } first_tag{&order, "1:"}, second_tag{&order, "2:"};
    const sfwhost_log_hook note = [](void* data, const sfwhost_log_record* record) {
        auto* tag = static_cast<Tag*>(data);
        // The hook writes on the worker thread while the test's thread reads the list, so both
        // take the mutex.
        std::lock_guard lock(tag->order->mutex);
        tag->order->seen.push_back(std::string(tag->who) + record->text);
    };
    sfwhost_log_set_hook(log.get(), note, &first_tag);
    sfwhost_log_set_hook(second.get(), note, &second_tag);

    dispatcher->callLogMessage(WeXa_Log_Level_Info, "a");
    dispatcher->callLogMessage(WeXa_Log_Level_Error, "b");
    // The second recorder was registered after the fixture's and gets each text last, so its
    // second text means the first recorder has been called for both.
    ASSERT_TRUE(sfwhost_log_wait(second.get(), 2, wait_ms));
    std::lock_guard lock(order.mutex);
    EXPECT_EQ(order.seen, (std::vector<std::string>{"1:a", "2:a", "1:b", "2:b"}));
}

// Each text reads "thread:index", so a record can be traced to its sender. Order is required
// within a thread; how the threads interleave is left open.
TEST_F(LogWorker, TextsFromSeveralThreadsAllArriveEachThreadInOrder)
{
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string text = std::to_string(t) + ":" + std::to_string(i);
                dispatcher->callLogMessage(t % 2 ? WeXa_Log_Level_Error : WeXa_Log_Level_Info, text.c_str());
            }
        });
    }
    for (auto& logger : loggers) {
        logger.join();
    }
    texts_after(threads * per_thread);
    const auto all = recorded(log.get());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& record : all) {
        // stoi stops at the colon: "2:17" gives thread 2 here and index 17 from the part after the
        // colon.
        const int t = std::stoi(record.text);
        const int i = std::stoi(record.text.substr(record.text.find(':') + 1));
        // next[t] is the index due from thread t. It advances on a mismatch too, so after one lost
        // text the later ones of that thread are reported as well.
        EXPECT_EQ(i, next[t]++) << "thread " << t;
        EXPECT_EQ(record.level, t % 2 ? WeXa_Log_Level_Error : WeXa_Log_Level_Info);
    }
}

TEST_F(LogWorker, ASlowHostDelaysOnlyLaterTextsNeverTheLogger)
{
    sfwhost_log_block(log.get());
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "first");
    // From here on the worker is known to be held inside the host's function, so the following
    // calls cannot be helped along by a delivery.
    ASSERT_TRUE(sfwhost_log_wait_blocked(log.get(), wait_ms));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        dispatcher->callLogMessage(WeXa_Log_Level_Info, "later");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the logger did not wait";
    // The held text is not counted until the release, so the count is 0 now and reaches 101
    // afterwards, the first text plus 100 later ones.
    EXPECT_EQ(sfwhost_log_count(log.get()), 0u);
    sfwhost_log_release(log.get());
    EXPECT_EQ(texts_after(101).size(), 101u);
}

// With the worker held, limit + 3 texts are offered to an empty queue: limit of them fit and the
// last three are dropped.
TEST_F(LogWorker, AFullQueueDropsAndReportsTheCountInOneLine)
{
    sfwhost_log_block(log.get());
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "held");
    // Waiting makes sure that "held" has left the queue. If it still took up a place there, four
    // texts would be dropped instead of three.
    ASSERT_TRUE(sfwhost_log_wait_blocked(log.get(), wait_ms));
    const std::size_t limit = OEMLogMessageHandler::defaultQueueLimit;
    for (std::size_t i = 0; i < limit + 3; ++i) {
        dispatcher->callLogMessage(WeXa_Log_Level_Info, std::to_string(i).c_str());
    }
    EXPECT_EQ(dispatcher->droppedLogMessages(), 3u);
    sfwhost_log_release(log.get());

    // The total is "held", the report line and the texts "0" to limit - 1. The report comes ahead
    // of the texts that were already queued when the dropping began.
    const auto all = texts_after(limit + 2);
    ASSERT_EQ(all.size(), limit + 2);
    EXPECT_EQ(all[0], "held");
    EXPECT_EQ(all[1], "Error: 3 log texts dropped, the log queue was full.\n");
    EXPECT_EQ(recorded(log.get())[1].level, WeXa_Log_Level_Error);
    EXPECT_EQ(all[2], "0");
    EXPECT_EQ(all.back(), std::to_string(limit - 1)) << "the texts beyond the bound are the dropped ones";
}

// The hook logs while the worker is still inside the host call, which would lock up if the worker
// kept the queue's mutex during that call. "inner" does not match the hook's condition, so there
// is no endless chain.
TEST_F(LogWorker, AHostLogFunctionThatLogsAgainDoesNotDeadlock)
{
    // A lambda has to be captureless to convert to a plain function pointer, so it reaches the
    // dispatcher through a static that is set on each run.
    static OEMDispatcher* target = nullptr;
    target = dispatcher.get();
    sfwhost_log_set_hook(
        log.get(),
        [](void*, const sfwhost_log_record* record) {
            if (std::string(record->text) == "outer") {
                target->callLogMessage(WeXa_Log_Level_Info, "inner");
            }
        },
        nullptr);
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "outer");
    EXPECT_EQ(texts_after(2), (std::vector<std::string>{"outer", "inner"}));
    // The hook is removed before the fixture destroys the dispatcher that `target` points to.
    sfwhost_log_set_hook(log.get(), nullptr, nullptr);
}

// A logger that waited for room would wait for itself here. While "flood" is being delivered,
// limit texts fit into the queue and ten are dropped.
TEST_F(LogWorker, AHostLogFunctionThatOverfillsTheQueueIsNotBlocked)
{
    static OEMDispatcher* target = nullptr;
    target = dispatcher.get();
    sfwhost_log_set_hook(
        log.get(),
        [](void*, const sfwhost_log_record* record) {
            if (std::string(record->text) == "flood") {
                // On the worker thread, which alone empties the queue.
                for (std::size_t i = 0; i < OEMLogMessageHandler::defaultQueueLimit + 10; ++i) {
                    target->callLogMessage(WeXa_Log_Level_Info, "again");
                }
            }
        },
        nullptr);
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "flood");
    // Counts "flood", the report line and the limit texts that found room.
    const auto all = texts_after(OEMLogMessageHandler::defaultQueueLimit + 2);
    sfwhost_log_set_hook(log.get(), nullptr, nullptr);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0], "flood");
    EXPECT_EQ(all[1], "Error: 10 log texts dropped, the log queue was full.\n");
    // Reporting the drops does not reset the counter; it still reads 10 after the report line was
    // delivered.
    EXPECT_EQ(dispatcher->droppedLogMessages(), 10u);
}

TEST_F(LogWorker, TheTextIsCopiedBeforeTheCallReturns)
{
    sfwhost_log_block(log.get());
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "held");
    ASSERT_TRUE(sfwhost_log_wait_blocked(log.get(), wait_ms));
    {
        auto caller_text = std::make_unique<char[]>(16);
        std::strcpy(caller_text.get(), "original");
        dispatcher->callLogMessage(WeXa_Log_Level_Info, caller_text.get());
        // The text is still queued behind "held" when its buffer is overwritten and then freed at
        // the closing brace. A queue that kept the caller's pointer would deliver the X's or read
        // freed memory.
        std::memset(caller_text.get(), 'X', 15);
    }
    sfwhost_log_release(log.get());
    EXPECT_EQ(texts_after(2), (std::vector<std::string>{"held", "original"}));
}

TEST_F(LogWorker, NullTextQueuesNothingAndDoesNotThrow)
{
    EXPECT_NO_THROW(dispatcher->callLogMessage(WeXa_Log_Level_Error, nullptr));
    EXPECT_TRUE(texts_until_marker().empty());
}

// The receivers of a text are settled when it is queued, not when it is delivered. "queued" still
// goes to `log`, although that is unregistered before the release, and "after" goes to `late`
// alone.
TEST_F(LogWorker, FunctionsRegisteredLaterMissEarlierTextsRemovedOnesStillGetThem)
{
    std::unique_ptr<sfwhost_log, decltype(&sfwhost_log_destroy)> late(sfwhost_log_create(), &sfwhost_log_destroy);
    sfwhost_log_block(log.get());
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "held");
    ASSERT_TRUE(sfwhost_log_wait_blocked(log.get(), wait_ms));
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "queued");
    ASSERT_EQ(dispatcher->registerCallback(LOG_Message_Callback_ID, late.get(), fn(&sfwhost_log_message)), None);
    // The worker is inside this very function at the moment, so unregistering must not wait for
    // it; the release comes only later on this same thread.
    ASSERT_EQ(dispatcher->unregisterCallback(LOG_Message_Callback_ID, log.get(), fn(&sfwhost_log_message)), None);
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "after");
    sfwhost_log_release(log.get());
    ASSERT_TRUE(sfwhost_log_wait(late.get(), 1, wait_ms));
    EXPECT_EQ(texts_after(2), (std::vector<std::string>{"held", "queued"}));
    EXPECT_EQ(texts(late.get()), std::vector<std::string>{"after"});
}

TEST(LogWorkerShutdown, DestroyingWithQueuedTextsDiscardsThemAndReturns)
{
    // Declared ahead of the dispatcher, so that on an early exit the dispatcher is destroyed first
    // and the worker never calls into a recorder that is gone.
    std::unique_ptr<sfwhost_log, decltype(&sfwhost_log_destroy)> log(sfwhost_log_create(), &sfwhost_log_destroy);
    auto dispatcher = std::make_unique<OEMDispatcher>();
    ASSERT_EQ(dispatcher->registerCallback(LOG_Message_Callback_ID, log.get(), fn(&sfwhost_log_message)), None);
    sfwhost_log_block(log.get());
    dispatcher->callLogMessage(WeXa_Log_Level_Info, "held");
    ASSERT_TRUE(sfwhost_log_wait_blocked(log.get(), wait_ms));
    constexpr int queued = 1000;
    for (int i = 0; i < queued; ++i) {
        dispatcher->callLogMessage(WeXa_Log_Level_Info, "queued");
    }

    std::promise<void> destroying;
    // Turns the dispatcher's Poco event into a future the test can wait on. A promise takes one
    // value, so the event may fire just once.
    struct Started {
        std::promise<void>* promise;
        void onDestroyed(OEMDispatcher*&) { promise->set_value(); }
    } started{&destroying};
    dispatcher->DispatcherDestroyed += Poco::delegate(&started, &Started::onDestroyed);
    std::atomic<pid_t> destroyer{0};
    // Destruction runs on a second thread because it has to wait for the held worker, and this
    // thread must stay free to release it.
    auto done = std::async(std::launch::async, [&] {
        // The kernel's thread id is what waits_asleep looks up under /proc/self/task. It is stored
        // before reset(), so it is set by the time the event fires.
        destroyer = gettid();
        dispatcher.reset();
    });
    ASSERT_EQ(destroying.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The host's blocked log function is let go only once the destructor
    // has shut the queue and sleeps waiting for the worker (it must wait,
    // since the worker may not die under the thread); let go earlier, the
    // worker could still deliver every queued text.
    ASSERT_TRUE(waits_asleep(destroyer, std::chrono::seconds(30)));
    sfwhost_log_release(log.get());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Delivering everything would give 1001 texts with the held one, so a count below 1000 shows
    // that queued texts were thrown away.
    EXPECT_LT(sfwhost_log_count(log.get()), static_cast<std::size_t>(queued)) << "queued texts are discarded";
}

// Nothing of this library ever writes to the console: the host decides
// where its log goes.
TEST(LogWorkerConsole, NothingReachesStdout)
{
    ::testing::internal::CaptureStdout();
    {
        std::unique_ptr<sfwhost_log, decltype(&sfwhost_log_destroy)> log(sfwhost_log_create(), &sfwhost_log_destroy);
        OEMDispatcher dispatcher;
        // At this point the log slot is still empty, so the refusal has no host function to go to
        // and must not fall back to stdout.
        dispatcher.registerCallback(LOG_Message_Callback_ID, nullptr, nullptr);
        dispatcher.registerCallback(LOG_Message_Callback_ID, log.get(), fn(&sfwhost_log_message));
        dispatcher.registerCallback(LOG_Message_Callback_ID, log.get(), fn(&sfwhost_log_message));
        dispatcher.callSendEventReadyForReceivingEvents();
        dispatcher.callNVMCommand(NVMCmd_Write, 1, 2, 0, nullptr);
        dispatcher.callLogMessage(WeXa_Log_Level_Fatal, "fatal\n");
        dispatcher.visitCall(OEMInterface::CallbackEntry_t(REQUEST_AsyncRequest_Callback_ID, log.get(), nullptr));
        // The duplicate registration, the fatal text and the async entry account for three texts;
        // waiting for them lets the worker do its part while stdout is still captured.
        sfwhost_log_wait(log.get(), 3, wait_ms);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
