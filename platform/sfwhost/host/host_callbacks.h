#pragma once

// The example host's functions for the framework's callback slots: log
// lines to standard error, synchronous requests (the external address 3006,
// and the client type 2003 and client context 2004 from the peer's process),
// the framework's events, and storage commands carried out on a host thread
// of their own, whose results go back through the storage-result entry.
//
// What the host sees is written to standard output, one "host: " line each,
// for the person or test watching it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "registry_library.h"

namespace sfwhost {

// One line to standard output, whole, from any thread.
void say(const std::string& line);

struct Host_settings {
    std::string external_ip;
};

class Host_callbacks {
public:
    Host_callbacks(Registry_library& registry, Host_settings settings);
    ~Host_callbacks();
    Host_callbacks(const Host_callbacks&) = delete;
    Host_callbacks& operator=(const Host_callbacks&) = delete;

    // Registers every function with the registry; false when one was refused.
    bool register_all();

    static void log_message(const void* context, uint32_t instanceId, WeXa_LOG_Levels_t level, const char* format,
                            ...);
    static void sync_request(const void* context, uint32_t reqType, const void* requestData, void* responseData);
    static void send_event(const void* context, SendEventType_t evt, const void* eventData);
    static WeXa_NVM_Results_t nvm_command(const void* context, WeXa_NVM_Command_t command, uint32_t nameSpace,
                                          uint32_t key, uint32_t length, uint8_t* buffer);

private:
    struct Nvm_job {
        WeXa_NVM_Command_t command;
        uint32_t name_space;
        uint32_t key;
        uint32_t length;
        std::vector<uint8_t> data;
    };

    void answer(uint32_t reqType, const void* requestData, void* responseData);
    void run_storage();

    Registry_library& m_registry;
    Host_settings m_settings;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Nvm_job> m_jobs;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> m_store;
    bool m_stopping = false;
    std::thread m_storage;
};

} // namespace sfwhost
