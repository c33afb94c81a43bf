/*
 * Answers the framework's callbacks and keeps an in-memory store behind its storage commands. The
 * registered functions are static; sync_request and nvm_command get their object back from the
 * context pointer, which register_all passes as this. Requests are answered on the calling thread,
 * straight into the caller's record. Storage commands are only queued in nvm_command; run_storage
 * carries them out in arrival order and reports through the registry. m_mutex guards the queue,
 * the store and the stopping flag, while a separate process-wide mutex keeps output lines whole.
 */
#include "host_callbacks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "peer_lookup.h"

namespace sfwhost {

namespace {

std::mutex& say_mutex()
{
    static std::mutex mutex;
    return mutex;
}

const char* level_word(WeXa_LOG_Levels_t level)
{
    switch (level) {
    case WeXa_Log_Level_Fatal: return "fatal";
    case WeXa_Log_Level_Error: return "error";
    case WeXa_Log_Level_Warning: return "warning";
    case WeXa_Log_Level_Info:
    case WeXa_Log_Level_Normal: return "info";
    case WeXa_Log_Level_Debug: return "debug";
    default: return "trace";
    }
}

// A text into a host buffer of `capacity` bytes, cut if need be, always
// terminated.
void write_text(char* buffer, uint32_t capacity, const std::string& text)
{
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    // One byte is kept for the terminator: with capacity 8, a text of 11 characters has 7 copied
    // and the terminator put at index 7.
    const std::size_t length = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// A null address prints as a question mark, since std::string can't be built from a null pointer.
std::string peer_text(const WeXa_Ifc_PortTuple_t& tuple)
{
    return std::string(tuple.peerAddress != nullptr ? tuple.peerAddress : "?") + " port " +
           std::to_string(tuple.peerPort) + " -> " + std::to_string(tuple.hostPort);
}

} // namespace

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(say_mutex());
    std::fprintf(stdout, "host: %s\n", line.c_str());
    std::fflush(stdout);
}

// The thread starts in the initializer list. m_storage is declared last, so the mutex, queue,
// store and flag it uses exist before it runs.
Host_callbacks::Host_callbacks(Registry_library& registry, Host_settings settings)
    : m_registry(registry), m_settings(std::move(settings)), m_storage([this] { run_storage(); })
{
}

Host_callbacks::~Host_callbacks()
{
    {
        // Set under the lock so that the storage thread can't miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Returns only after the queued jobs are finished and reported, so the registry must still be
    // usable here.
    m_storage.join();
}

bool Host_callbacks::register_all()
{
    const struct {
        CallbackID_t id;
        const void* function;
    } slots[] = {
        {LOG_Message_Callback_ID, reinterpret_cast<const void*>(&Host_callbacks::log_message)},
        {REQUEST_SyncRequest_Callback_ID, reinterpret_cast<const void*>(&Host_callbacks::sync_request)},
        {EVENT_SendEvent_Callback_ID, reinterpret_cast<const void*>(&Host_callbacks::send_event)},
        {NVM_Command_Callback_ID, reinterpret_cast<const void*>(&Host_callbacks::nvm_command)},
    };
    bool all = true;
    for (const auto& slot : slots) {
        // The call stands before the && so that one refusal doesn't keep the later slots from
        // being registered.
        all = m_registry.registerCallback(this, slot.id, slot.function) == None && all;
    }
    return all;
}

void Host_callbacks::log_message(const void*, uint32_t, WeXa_LOG_Levels_t level, const char* format, ...)
{
    // A longer text is cut to 2047 characters; the check at the end then supplies the line break
    // the cut took away.
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // This is the lock say takes, and it isn't recursive, so say must not be called from here on.
    std::lock_guard<std::mutex> lock(say_mutex());
    // The framework's texts end with a line break.
    std::fprintf(stderr, "%s %s", level_word(level), text);
    const std::size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n') {
        std::fputc('\n', stderr);
    }
}

void Host_callbacks::sync_request(const void* context, uint32_t reqType, const void* requestData, void* responseData)
{
    auto* self = static_cast<Host_callbacks*>(const_cast<void*>(context));
    self->answer(reqType, requestData, responseData);
}

void Host_callbacks::answer(uint32_t reqType, const void* requestData, void* responseData)
{
    if (responseData == nullptr) {
        say("request " + std::to_string(reqType) + " without a record");
        return;
    }
    switch (reqType) {
    case SystemRequest_GetExternalIP: {
        auto* record = static_cast<WeXa_Ifc_IPAddress_t*>(responseData);
        write_text(record->pIpAddress, record->maxLength, m_settings.external_ip);
        say("request 3006 answered " + m_settings.external_ip);
        return;
    }
    case GetClientData:
    case GetClientContext: {
        const auto* tuple = static_cast<const WeXa_Ifc_PortTuple_t*>(requestData);
        if (tuple == nullptr || tuple->peerAddress == nullptr) {
            say("request " + std::to_string(reqType) + " without a peer");
            return;
        }
        const auto peer = find_peer_process(tuple->peerAddress, tuple->peerPort, tuple->hostPort);
        if (!peer) {
            // The record stays as the framework made it: nobody is named.
            say("request " + std::to_string(reqType) + " for " + peer_text(*tuple) + ": no process found");
            return;
        }
        if (reqType == GetClientData) {
            auto* record = static_cast<WeXa_Ifc_ClientData_t*>(responseData);
            // Uid 0 becomes the superuser type; any other uid, such as 1000, is InternalClient
            // with 1000 as its id.
            record->clientType = peer->uid == 0 ? InternalClientSuperuser : InternalClient;
            record->internalClientId = static_cast<uint32_t>(peer->uid);
        } else {
            auto* record = static_cast<WeXa_Ifc_ClientContext_t*>(responseData);
            record->userID = static_cast<uint32_t>(peer->uid);
            record->groupID = static_cast<uint32_t>(peer->gid);
            record->processID = static_cast<uint32_t>(peer->pid);
        }
        say("request " + std::to_string(reqType) + " for " + peer_text(*tuple) + ": pid " +
            std::to_string(peer->pid) + " uid " + std::to_string(peer->uid) + " gid " + std::to_string(peer->gid));
        return;
    }
    default:
        say("request " + std::to_string(reqType) + " not answered");
        return;
    }
}

void Host_callbacks::send_event(const void*, SendEventType_t evt, const void* eventData)
{
    // The state is read only when there is a record; the same event without one gets the plain
    // line below.
    if (evt == ServiceRunningState && eventData != nullptr) {
        const auto* state = static_cast<const WeXa_Ifc_ServiceRunningState_t*>(eventData);
        say("event 1001 state " + std::to_string(state->State));
        return;
    }
    say("event " + std::to_string(static_cast<uint32_t>(evt)));
}

WeXa_NVM_Results_t Host_callbacks::nvm_command(const void* context, WeXa_NVM_Command_t command, uint32_t nameSpace,
                                               uint32_t key, uint32_t length, uint8_t* buffer)
{
    auto* self = static_cast<Host_callbacks*>(const_cast<void*>(context));
    Nvm_job job{command, nameSpace, key, length, {}};
    if (command == NVMCmd_Write) {
        if (buffer == nullptr && length != 0) {
            return NVM_Result_Fail;
        }
        // The framework's buffer is ours only during this call.
        job.data.assign(buffer, buffer + length);
    }
    {
        // The flag is checked and the job queued under one lock, so no job is added once the
        // destructor has set the flag, and the thread can empty the queue and end.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_stopping) {
            return NVM_Result_Fail;
        }
        self->m_jobs.push_back(std::move(job));
    }
    self->m_changed.notify_one();
    // Accepted; the outcome comes from the storage thread.
    return NVM_Result_Success;
}

void Host_callbacks::run_storage()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // Empty after the wait means stopping. Jobs still queued at that time are carried out
        // first, one per round.
        if (m_jobs.empty()) {
            return;
        }
        Nvm_job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        const auto item = std::make_pair(job.name_space, job.key);
        WeXa_NVM_Results_t result = NVM_Result_Success;
        std::vector<uint8_t> data;
        switch (job.command) {
        case NVMCmd_Write: m_store[item] = job.data; break;
        case NVMCmd_Erase: m_store.erase(item); break;
        // Every command other than write and erase is handled as a read.
        default: {
            const auto found = m_store.find(item);
            if (found == m_store.end()) {
                result = NVM_Result_Empty;
            } else {
                data = found->second;
            }
            break;
        }
        }
        // Unlocked for the calls out: nvm_command takes the same mutex, so a command issued from
        // inside the report could otherwise never get it.
        lock.unlock();
        say("nvm " + std::to_string(static_cast<uint32_t>(job.command)) + " " + std::to_string(job.name_space) +
            "/" + std::to_string(job.key) + " result " + std::to_string(static_cast<uint32_t>(result)));
        // An item stored with zero bytes reports success with length 0 and a null pointer; a
        // missing one differs only by its Empty result.
        m_registry.nvmResult(job.command, result, job.name_space, job.key, static_cast<uint32_t>(data.size()),
                             data.empty() ? nullptr : data.data());
        if (job.command == NVMCmd_Write || job.command == NVMCmd_Erase) {
            // The change follows the result, and erasing a key that wasn't there announces one
            // too.
            m_registry.nvmChange(job.name_space, job.key);
        }
        lock.lock();
    }
}

} // namespace sfwhost
