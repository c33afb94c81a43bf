// The example host's storage: it takes a command on the framework's thread,
// carries it out on a host thread of its own and hands the result (and the
// change notice) back through the registry's entry points from there.

#include "host_callbacks.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "RegistryDispatcher.h"
#include "nx/testing/wait.h"

namespace {

// Collects what the dispatcher delivers. The delegates run on the host's thread while the test
// waits on its own, so both lists are changed under the mutex and each change wakes the waiter.
struct Storage_inputs {
    struct Result {
        WeXa_NVM_Command_t command;
        WeXa_NVM_Results_t result;
        uint32_t nameSpace;
        uint32_t key;
        std::vector<uint8_t> data;
        std::thread::id thread;
    };

    void result(const void*, OEMInterface::NVMResultPayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The host's buffer is valid only during the delivery: copied here.
        results.push_back({payload.command, payload.result, payload.name_space, payload.key,
                           payload.buffer != nullptr ? std::vector<uint8_t>(payload.buffer, payload.buffer + payload.length)
                                                     : std::vector<uint8_t>(),
                           std::this_thread::get_id()});
        changed.notify_all();
    }
    void change(const void*, OEMInterface::NVMChangePayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        changes.emplace_back(payload.name_space, payload.key);
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result> results;
    std::vector<std::pair<uint32_t, uint32_t>> changes;
};

TEST(Host_storage, results_come_back_through_the_entry_points_from_the_hosts_own_thread)
{
    sfwhost::Registry_library registry(SFW_REGISTRY_LIBRARY);
    auto dispatcher = serviceRegistryServiceOEMDispatcher();
    Storage_inputs inputs;
    dispatcher->NVMResultReceived += Poco::delegate(&inputs, &Storage_inputs::result);
    dispatcher->NVMChangeReceived += Poco::delegate(&inputs, &Storage_inputs::change);
    {
        // The inner scope ends the host before the delegates are removed and before the lists are
        // read without the mutex.
        sfwhost::Host_callbacks host(registry, {"fd00::1"});
        uint8_t data[] = {1, 2, 3};
        using sfwhost::Host_callbacks;
        // Success here means that the command was accepted; the outcome comes later through the
        // result delegate. The last read shows the difference: it is accepted as well, but
        // delivers NVM_Result_Empty.
        EXPECT_EQ(Host_callbacks::nvm_command(&host, NVMCmd_Write, 7, 9, sizeof(data), data), NVM_Result_Success);
        // The framework's buffer is the host's only during the call.
        data[0] = data[1] = data[2] = 0;
        // No buffer is passed for a read, as the data comes with the result. It must be 1, 2, 3
        // although the array has been zeroed, so the host has to have copied the bytes during the
        // write call.
        EXPECT_EQ(Host_callbacks::nvm_command(&host, NVMCmd_Read, 7, 9, 0, nullptr), NVM_Result_Success);
        EXPECT_EQ(Host_callbacks::nvm_command(&host, NVMCmd_Erase, 7, 9, 0, nullptr), NVM_Result_Success);
        EXPECT_EQ(Host_callbacks::nvm_command(&host, NVMCmd_Read, 7, 9, 0, nullptr), NVM_Result_Success);
        // Four commands give four results but two change notices, since the write and the erase
        // change the entry and the reads do not.
        EXPECT_TRUE(nx::testing::wait_until(inputs.mutex, inputs.changed,
                                            [&] { return inputs.results.size() == 4 && inputs.changes.size() == 2; }));
    }
    dispatcher->NVMResultReceived -= Poco::delegate(&inputs, &Storage_inputs::result);
    dispatcher->NVMChangeReceived -= Poco::delegate(&inputs, &Storage_inputs::change);

    // Has to be an ASSERT: after a timed-out wait there may be fewer results, and the loop below
    // would index past the end.
    ASSERT_EQ(inputs.results.size(), 4U);
    const struct {
        WeXa_NVM_Command_t command;
        WeXa_NVM_Results_t result;
        std::vector<uint8_t> data;
    } expected[] = {
        {NVMCmd_Write, NVM_Result_Success, {}},
        {NVMCmd_Read, NVM_Result_Success, {1, 2, 3}},
        {NVMCmd_Erase, NVM_Result_Success, {}},
        {NVMCmd_Read, NVM_Result_Empty, {}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(inputs.results[i].command, expected[i].command);
        EXPECT_EQ(inputs.results[i].result, expected[i].result);
        EXPECT_EQ(inputs.results[i].nameSpace, 7U);
        EXPECT_EQ(inputs.results[i].key, 9U);
        EXPECT_EQ(inputs.results[i].data, expected[i].data);
        EXPECT_NE(inputs.results[i].thread, std::this_thread::get_id());
        // One common thread for all results fits the order expected above, which is the order of
        // the commands.
        EXPECT_EQ(inputs.results[i].thread, inputs.results[0].thread);
    }
    // The same pair appears twice, once for the write and once for the erase of key 9 in name
    // space 7.
    EXPECT_EQ(inputs.changes, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 9}, {7, 9}}));
}

}  // namespace
