/*
 * Carries storage requests to the trusted application over one TEE client connection shared by the
 * whole process. Each request function packs its arguments into a TEEC_Operation, and send
 * connects if necessary and invokes the command under the connection's mutex. Despite the _async
 * suffix these functions block until the TEE answers; the time limit comes from the worker threads
 * that secure_storage.cpp runs them on. Failures of the TEE call go through tee_to_sec, while
 * write, read and size also return the application's own status from an output parameter.
 */
#include "tee_link.h"

#include <tee_client_api.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "ara/log/logging.h"

namespace nx::tee::store {

namespace {

using Clock = std::chrono::steady_clock;

constexpr TEEC_UUID application{0xcc650c28, 0xd773, 0x4202, {0xa7, 0x4d, 0x03, 0x16, 0xde, 0xa4, 0x0b, 0x41}};
constexpr std::uint32_t connection_method = 0x80000000u;
// Equal to version_capacity in secure_storage.cpp, whose buffer has one more byte for the
// terminator; change the two together.
constexpr std::size_t version_size = 10;

// These values are sent as command IDs, so they have to match what the application expects.
enum Command : std::uint32_t { get_version = 1, write = 2, read = 3, get_size = 4 };

// The mutex guards the other members. The context and session are open exactly while connected is
// true.
struct Connection {
    std::mutex mutex;
    bool connected{false};
    TEEC_Context context{};
    TEEC_Session session{};
};

} // namespace

const ara::log::Logger& logger()
{
    static const ara::log::Logger& context =
        ara::log::CreateLogger("TSS", "TeeSecStorage-Lib", ara::log::LogLevel::kDebug);
    return context;
}

namespace {

Connection& connection()
{
    // Never deleted on purpose of lifetime: a detached worker may still be using the mutex or
    // session while the process runs its static destructors.
    static Connection& instance = *new Connection;
    return instance;
}

long long milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The caller holds the connection's mutex.
std::uint32_t connect_locked(Connection& link)
{
    if (link.connected) {
        return TEEC_SUCCESS;
    }
    logger().LogDebug() << "tee_init start";
    const auto start = Clock::now();
    TEEC_Result result = TEEC_InitializeContext(nullptr, &link.context);
    if (result == TEEC_SUCCESS) {
        // A session needs an initialised context. If opening it fails, the context is finalised
        // again, so the next attempt starts from nothing.
        result =
            TEEC_OpenSession(&link.context, &link.session, &application, connection_method, nullptr, nullptr, nullptr);
        if (result == TEEC_SUCCESS) {
            link.connected = true;
        } else {
            TEEC_FinalizeContext(&link.context);
        }
    }
    logger().LogDebug() << "tee_init: Finished with res=" << static_cast<std::uint64_t>(result)
                         << ", ms=" << milliseconds_since(start);
    return result;
}

// Turns an exception into a result code, so callers have one kind of failure to handle.
std::uint32_t init_locked(Connection& link)
{
    try {
        return connect_locked(link);
    } catch (const std::exception& error) {
        logger().LogError() << std::string("Exception caught: ") + error.what();
        return TEEC_ERROR_GENERIC;
    }
}

// Connects when needed, then sends one command with the connection held
// for both; the connection's failure or the command's TEE result.
TEEC_Result send(const char* name, std::uint32_t command, TEEC_Operation& operation)
{
    auto& link = connection();
    std::lock_guard lock(link.mutex);
    // Uses init_locked rather than tee_init, which would lock the same non-recursive mutex a
    // second time.
    if (const auto connected = init_locked(link); connected != TEEC_SUCCESS) {
        return connected;
    }
    const auto start = Clock::now();
    // Outputs land in the caller's operation; the result only tells whether the call itself went
    // through.
    const TEEC_Result result = TEEC_InvokeCommand(&link.session, command, &operation, nullptr);
    logger().LogDebug() << std::string(name) + ": res=" << static_cast<std::uint64_t>(result)
                         << ", ms=" << milliseconds_since(start);
    return result;
}

// Type 3 and item 7 travel as a = 3 and b = 7.
TEEC_Value item_of(SecStorage_Type_t type, unsigned char item) { return {static_cast<std::uint32_t>(type), item}; }

} // namespace

std::uint32_t tee_init()
{
    auto& link = connection();
    std::lock_guard lock(link.mutex);
    return init_locked(link);
}

SecStorage_Result_t SecStorage_Write_async(SecStorage_Type_t type, unsigned char item, std::vector<unsigned char> data)
{
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
    operation.params[0].value = item_of(type, item);
    // The operation only points at the bytes. The by-value vector keeps them alive for the whole
    // call, even when the original caller has already timed out.
    operation.params[1].tmpref = {data.data(), data.size()};
    // Two levels of status: 0xFFFF0008 from the TEE call becomes ItemNotFound here, whereas after
    // a successful call the application's number is passed on unchanged.
    if (const auto result = send("SecStorage_Write_async", write, operation); result != TEEC_SUCCESS) {
        return tee_to_sec(result);
    }
    return static_cast<SecStorage_Result_t>(operation.params[2].value.a);
}

Async_res_vector_t SecStorage_Read_async(SecStorage_Type_t type, unsigned char item, unsigned long capacity)
{
    Async_res_vector_t answer;
    // The buffer must have its full size beforehand, since the TEE writes into it directly.
    answer.data.resize(capacity);
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
    operation.params[0].value = item_of(type, item);
    operation.params[1].tmpref = {answer.data.data(), answer.data.size()};
    if (const auto result = send("SecStorage_Read_async", read, operation); result != TEEC_SUCCESS) {
        return {tee_to_sec(result), {}};
    }
    // The call has updated the size to the bytes delivered: with a capacity of 64 and a 20-byte
    // item, the vector shrinks to 20. This has to follow the failure check, because a short-buffer
    // result reports the size required instead.
    answer.data.resize(operation.params[1].tmpref.size);
    answer.result = static_cast<SecStorage_Result_t>(operation.params[2].value.a);
    return answer;
}

Async_res_value_t SecStorage_GetSize_async(SecStorage_Type_t type, unsigned char item)
{
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_VALUE_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
    operation.params[0].value = item_of(type, item);
    if (const auto result = send("SecStorage_GetSize_async", get_size, operation); result != TEEC_SUCCESS) {
        return {tee_to_sec(result), 0};
    }
    // The size comes from the second parameter and the status from the third; SecStorage_GetSize
    // uses the size only when the status is Ok.
    return {static_cast<SecStorage_Result_t>(operation.params[2].value.a), operation.params[1].value.a};
}

Async_res_vector_t SecStorage_GetVersionInfo_async()
{
    Async_res_vector_t answer;
    answer.data.resize(version_size);
    TEEC_Operation operation{};
    operation.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    operation.params[0].tmpref = {answer.data.data(), answer.data.size()};
    if (const auto result = send("SecStorage_GetVersionInfo_async", get_version, operation); result != TEEC_SUCCESS) {
        return {tee_to_sec(result), {}};
    }
    answer.data.resize(operation.params[0].tmpref.size);
    // This command has no status parameter, so a successful call counts as Ok. The bytes carry no
    // added terminator; SecStorage_GetVersionInfo appends it.
    answer.result = SecStorage_Ok;
    return answer;
}

void tee_close()
{
    auto& link = connection();
    std::lock_guard lock(link.mutex);
    if (link.connected) {
        // The session is closed before the context it belongs to. Clearing the flag makes a
        // repeated close do nothing and lets the next request connect afresh.
        TEEC_CloseSession(&link.session);
        TEEC_FinalizeContext(&link.context);
        link.connected = false;
    }
}

} // namespace nx::tee::store
