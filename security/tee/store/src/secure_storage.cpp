// The secure-storage entry points. Each checks its arguments, takes the
// user's lock, runs its TEE work on a worker thread of its own and waits
// for it at most 2 seconds. A worker that is late is left to finish alone:
// it owns copies of everything it uses and keeps the user's lock until it
// ends, so no other process of the user enters the TEE beside it; the next
// call of this process waits for it within the lock's bound.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/logging.h"
#include "nx/security/timed_turn.h"
#include "tee_link.h"
#include "tee_secure_storage.h"
#include "user_lock.h"

namespace {

using namespace nx::tee::store;

constexpr auto call_limit = std::chrono::seconds(2);
// A holder keeps the user's lock for at most one call's bound; this leaves
// room for a few callers ahead.
constexpr auto lock_limit = std::chrono::seconds(10);
constexpr char library_version[] = "1.15.0";
constexpr std::size_t version_capacity = 10;

struct Library {
    // A caller waits for its turn behind the process's other callers only
    // within its own bound.
    nx::security::Timed_turn mutex;
    User_lock lock;
    char version[version_capacity + 1]{};
    // A worker that outlived its call's bound holds the user's lock until
    // it ends (guarded by late_mutex).
    std::mutex late_mutex;
    std::condition_variable late_done;
    bool late = false;
    // A Deinit that found a late worker leaves the lock file to it: closing
    // the file would drop the lock while the worker is still in the TEE.
    bool close_when_late_done = false;
};

// The lock's bound in the texts that say who used it up.
std::string lock_seconds()
{
    return std::to_string(lock_limit.count()) + " s";
}

Library& library()
{
    static Library& instance = *new Library;
    return instance;
}

// Holds the user's lock (and the process's, which guards the lock file's
// handle) for one call.
class Locked {
public:
    Locked() : m_guard(library().mutex, std::defer_lock)
    {
        auto& lib = library();
        // One bound for the whole wait for this call's turn: the callers of
        // this process ahead of it, a late worker and the user's other
        // processes together. Were each step to have the bound afresh,
        // every caller queued behind a late call would wait one more bound
        // for each caller ahead of it.
        const auto deadline = std::chrono::steady_clock::now() + lock_limit;
        if (!m_guard.try_lock_until(deadline)) {
            logger().LogError() << "SecStorage: the process's other calls kept their turns for " << lock_seconds();
            return;
        }
        {
            std::unique_lock late(lib.late_mutex);
            if (!lib.late_done.wait_until(late, deadline, [&] { return !lib.late; })) {
                logger().LogError() << "SecStorage: a late call of this process kept the TEE for " << lock_seconds();
                return;
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto outcome = lib.lock.acquire(std::max(left, std::chrono::milliseconds(0)));
        m_held = outcome.kind == User_lock::Outcome::Kind::taken;
        if (outcome.kind == User_lock::Outcome::Kind::late) {
            logger().LogError() << "SecStorage: the user's other processes kept the TEE for " << lock_seconds();
        } else if (!m_held) {
            logger().LogError() << "SecStorage: " + outcome.reason;
        }
    }
    ~Locked()
    {
        if (!m_held) {
            return;
        }
        auto& lib = library();
        std::lock_guard late(lib.late_mutex);
        // A late worker releases the lock itself when it ends.
        if (!lib.late) {
            lib.lock.release();
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool held() const noexcept { return m_held; }

private:
    std::unique_lock<nx::security::Timed_turn> m_guard;
    bool m_held = false;
};

// Runs `work` on a detached thread; empty when it did not finish in time.
// Called with the user's lock held (a Locked in scope).
template <typename Result, typename Work>
std::optional<Result> run_bounded(Work work, const char* timeout_message)
{
    struct Call {
        bool done = false;
        bool abandoned = false;
    };
    auto call = std::make_shared<Call>();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = task->get_future();
    try {
        std::thread([task, call] {
            (*task)();
            auto& lib = library();
            std::lock_guard late(lib.late_mutex);
            call->done = true;
            if (call->abandoned) {
                lib.lock.release();
                if (lib.close_when_late_done) {
                    lib.lock.close();
                    lib.close_when_late_done = false;
                }
                lib.late = false;
                lib.late_done.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        logger().LogError() << "SecStorage: no worker thread";
        return std::nullopt;
    }
    if (result.wait_for(call_limit) != std::future_status::ready) {
        auto& lib = library();
        std::lock_guard late(lib.late_mutex);
        if (!call->done) {
            call->abandoned = true;
            lib.late = true;
            logger().LogError() << timeout_message;
            return std::nullopt;
        }
    }
    try {
        return result.get();
    } catch (const std::exception& error) {
        logger().LogError() << std::string("SecStorage: worker failed: ") + error.what();
        return std::nullopt;
    }
}

} // namespace

extern "C" {

SecStorage_Result_t tee_to_sec(unsigned int result)
{
    switch (result) {
    case 0x00000000u:
        return SecStorage_Ok;
    case 0xFFFF0006u:
        return SecStorage_BadParameters;
    case 0xFFFF0008u:
        return SecStorage_ItemNotFound;
    case 0xFFFF0010u:
        return SecStorage_ShortBuffer;
    default:
        return SecStorage_GeneralError;
    }
}

SecStorage_Result_t safe_memcpy(void* destination, unsigned long destination_length, const void* source,
                                unsigned long source_length)
{
    if (destination_length < source_length) {
        return SecStorage_ShortBuffer;
    }
    if (source_length > 0) {
        std::memcpy(destination, source, source_length);
    }
    return SecStorage_Ok;
}

SecStorage_Result_t SecStorage_Init(void)
{
    Locked locked;
    if (!locked.held()) {
        return SecStorage_GeneralError;
    }
    const auto connected =
        run_bounded<std::uint32_t>([] { return tee_init(); }, "SecStorage_Init: Time-out during call to TEE");
    return connected ? tee_to_sec(*connected) : SecStorage_GeneralError;
}

SecStorage_Result_t SecStorage_Write(SecStorage_Type_t storageType, uint8_t itemId, const uint8_t* data, size_t size)
{
    if (data == nullptr) {
        return SecStorage_BadParameters;
    }
    Locked locked;
    if (!locked.held()) {
        return SecStorage_GeneralError;
    }
    std::vector<unsigned char> copy(data, data + size);
    const auto result = run_bounded<SecStorage_Result_t>(
        [storageType, itemId, copy = std::move(copy)]() mutable {
            return SecStorage_Write_async(storageType, itemId, std::move(copy));
        },
        "SecStorage_Write: Time-out during call to TEE");
    return result.value_or(SecStorage_GeneralError);
}

SecStorage_Result_t SecStorage_Read(SecStorage_Type_t storageType, uint8_t itemId, uint8_t* buffer, size_t* length)
{
    if (buffer == nullptr || length == nullptr) {
        return SecStorage_BadParameters;
    }
    Locked locked;
    if (!locked.held()) {
        return SecStorage_GeneralError;
    }
    const size_t capacity = *length;
    *length = 0;
    const auto answer = run_bounded<Async_res_vector_t>(
        [storageType, itemId, capacity] { return SecStorage_Read_async(storageType, itemId, capacity); },
        "SecStorage_Read: Time-out during call to TEE");
    if (!answer) {
        return SecStorage_GeneralError;
    }
    if (answer->result != SecStorage_Ok) {
        return answer->result;
    }
    const auto copied = safe_memcpy(buffer, capacity, answer->data.data(), answer->data.size());
    if (copied == SecStorage_Ok) {
        *length = answer->data.size();
    }
    return copied;
}

SecStorage_Result_t SecStorage_GetSize(SecStorage_Type_t storageType, uint8_t itemId, size_t* size)
{
    if (size == nullptr) {
        return SecStorage_BadParameters;
    }
    Locked locked;
    if (!locked.held()) {
        return SecStorage_GeneralError;
    }
    *size = 0;
    const auto answer =
        run_bounded<Async_res_value_t>([storageType, itemId] { return SecStorage_GetSize_async(storageType, itemId); },
                                       "SecStorage_GetSize: Time-out during call to TEE");
    if (!answer) {
        return SecStorage_GeneralError;
    }
    if (answer->result == SecStorage_Ok) {
        *size = answer->value;
    }
    return answer->result;
}

SecStorage_Result_t SecStorage_GetVersionInfo(const char** taVersion, const char** libVersion)
{
    if (taVersion == nullptr || libVersion == nullptr) {
        return SecStorage_BadParameters;
    }
    *libVersion = library_version;
    Locked locked;
    auto& version = library().version;
    version[0] = '\0';
    *taVersion = version;
    if (!locked.held()) {
        return SecStorage_GeneralError;
    }
    const auto answer = run_bounded<Async_res_vector_t>([] { return SecStorage_GetVersionInfo_async(); },
                                                        "SecStorage_GetVersionInfo: Time-out during call to TEE");
    if (!answer) {
        return SecStorage_GeneralError;
    }
    if (answer->result != SecStorage_Ok) {
        return answer->result;
    }
    const auto copied = safe_memcpy(version, version_capacity, answer->data.data(), answer->data.size());
    if (copied == SecStorage_Ok) {
        version[answer->data.size()] = '\0';
    }
    return copied;
}

void SecStorage_Deinit(void)
{
    {
        // Unbounded, but each holder keeps the mutex for one call's bounds.
        std::lock_guard guard(library().mutex);
        if (!library().lock.is_open()) {
            return;
        }
    }
    {
        Locked locked;
        if (locked.held()) {
            (void)run_bounded<bool>(
                [] {
                    tee_close();
                    return true;
                },
                "SecStorage_Deinit: Time-out during call to TEE");
        }
    }
    auto& lib = library();
    std::lock_guard guard(lib.mutex);
    std::lock_guard late(lib.late_mutex);
    if (lib.late) {
        lib.close_when_late_done = true;
        return;
    }
    lib.lock.close();
}

} // extern "C"
