// Stand-in of the TEE client library for machines without a TEE: sessions
// are routed by UUID to trusted applications simulated in this library.
// The secure-storage application keeps each item as a file in the folder
// NX_TEE_STANDIN_DIR names, so that two processes see the same items.
// Without that variable there is no TEE (the context cannot be opened).
//
// Test hooks, read at every call:
//   NX_TEE_STANDIN_DELAY_MS   every command takes this long
//   NX_TEE_STANDIN_OPEN       the result an OpenSession answers with (hex)
//   NX_TEE_STANDIN_LOG        file to which every call appends one line

#include <tee_client_api.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr TEEC_UUID secure_storage{0xcc650c28, 0xd773, 0x4202, {0xa7, 0x4d, 0x03, 0x16, 0xde, 0xa4, 0x0b, 0x41}};
// Command 1 hands out these 10 characters without the terminating zero, so a client has to go by
// the returned size.
constexpr char version[] = "0.9.7-fake";
// The largest item the simulated application keeps.
constexpr std::size_t item_limit = 4096;
// Statuses of the simulated application (its own values).
constexpr std::uint32_t status_ok = 0;
// The status travels in the command's value output, while the TEEC result stays TEEC_SUCCESS. A
// client has to look at both.
constexpr std::uint32_t status_too_large = 6;
constexpr std::uint32_t status_not_found = 8;

// Owned by the context through its imp pointer, from TEEC_InitializeContext to
// TEEC_FinalizeContext.
struct Context_state {
    std::string folder;
};

// Holds its own copy of the folder, so commands of an open session never reach back into the
// context.
struct Session_state {
    std::string folder;
};

// A variable set to an empty text counts as unset. The pointer belongs to the environment and is
// not to be freed.
const char* setting(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

void note(const std::string& line)
{
    if (const char* path = setting("NX_TEE_STANDIN_LOG")) {
        // One write per line, so lines of several processes do not mix.
        const std::string text = line + "\n";
        // O_APPEND makes the kernel place each write at the current end of the file, also when
        // another process has just written. If the file cannot be opened the line is dropped, and
        // the logged call goes on unaffected.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
}

// The underscore between the numbers keeps pairs apart: type 1, item 23 gives item_1_23, while
// type 12, item 3 gives item_12_3.
std::string item_path(const std::string& folder, std::uint32_t type, std::uint32_t item)
{
    return folder + "/item_" + std::to_string(type) + "_" + std::to_string(item);
}

// False means that the file could not be opened, and data is then left as it was. An empty file is
// an item of 0 bytes and gives true.
bool read_item(const std::string& path, std::vector<std::uint8_t>& data)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// Written whole or not at all: a reader in another process never sees half.
bool write_item(const std::string& path, const void* bytes, std::size_t size)
{
    // The temporary lies in the item's own folder because rename cannot cross file systems. The
    // process id keeps two processes that store the same item from writing into one temporary.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    {
        // The inner block ends the stream's life before the rename, so the file is already closed
        // when it takes the item's name.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        if (!file) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Answers on two levels: wrong parameter types, a short buffer or an unknown command give a TEEC
// error, whereas the outcome of an item access goes into params[2] under TEEC_SUCCESS.
TEEC_Result storage_command(const Session_state& session, std::uint32_t command, TEEC_Operation& operation)
{
    auto& params = operation.params;
    // Each parameter's type takes 4 bits of paramTypes, the first one lowest. The types that
    // command 2 wants thus read 0x0251: value input (1), temporary input memory (5), value output
    // (2).
    const auto type = [&](int index) { return TEEC_PARAM_TYPE_GET(operation.paramTypes, index); };
    switch (command) {
    case 1: {
        if (type(0) != TEEC_MEMREF_TEMP_OUTPUT) {
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        const std::size_t needed = std::strlen(version);
        // A buffer of 8 bytes gets size 10 back with TEEC_ERROR_SHORT_BUFFER and stays untouched,
        // so the client can call again with enough room.
        if (params[0].tmpref.size < needed) {
            params[0].tmpref.size = needed;
            return TEEC_ERROR_SHORT_BUFFER;
        }
        std::memcpy(params[0].tmpref.buffer, version, needed);
        params[0].tmpref.size = needed;
        return TEEC_SUCCESS;
    }
    case 2: {
        if (type(0) != TEEC_VALUE_INPUT || type(1) != TEEC_MEMREF_TEMP_INPUT || type(2) != TEEC_VALUE_OUTPUT) {
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        // 4096 bytes are still accepted, 4097 are not. The refusal comes before any write, so an
        // item stored earlier under the same numbers remains.
        if (params[1].tmpref.size > item_limit) {
            params[2].value.a = status_too_large;
            return TEEC_SUCCESS;
        }
        const bool written = write_item(item_path(session.folder, params[0].value.a, params[0].value.b),
                                        params[1].tmpref.buffer, params[1].tmpref.size);
        params[2].value.a = written ? status_ok : status_too_large;
        return TEEC_SUCCESS;
    }
    case 3: {
        if (type(0) != TEEC_VALUE_INPUT || type(1) != TEEC_MEMREF_TEMP_OUTPUT || type(2) != TEEC_VALUE_OUTPUT) {
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        std::vector<std::uint8_t> data;
        if (!read_item(item_path(session.folder, params[0].value.a, params[0].value.b), data)) {
            // Size 0 tells the client that nothing was put into its buffer.
            params[1].tmpref.size = 0;
            params[2].value.a = status_not_found;
            return TEEC_SUCCESS;
        }
        // For an item of 100 bytes and a buffer of 64, the size becomes 100 and nothing is copied.
        // The status in params[2] is not set on this path.
        if (params[1].tmpref.size < data.size()) {
            params[1].tmpref.size = data.size();
            return TEEC_ERROR_SHORT_BUFFER;
        }
        std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(params[1].tmpref.buffer));
        params[1].tmpref.size = data.size();
        params[2].value.a = status_ok;
        return TEEC_SUCCESS;
    }
    case 4: {
        if (type(0) != TEEC_VALUE_INPUT || type(1) != TEEC_VALUE_OUTPUT || type(2) != TEEC_VALUE_OUTPUT) {
            return TEEC_ERROR_BAD_PARAMETERS;
        }
        std::vector<std::uint8_t> data;
        const bool found = read_item(item_path(session.folder, params[0].value.a, params[0].value.b), data);
        // An empty item and a missing one both report size 0; only the status in params[2] tells
        // them apart.
        params[1].value.a = found ? static_cast<std::uint32_t>(data.size()) : 0;
        params[2].value.a = found ? status_ok : status_not_found;
        return TEEC_SUCCESS;
    }
    default:
        return TEEC_ERROR_NOT_SUPPORTED;
    }
}

// Gives text such as " p1=16" for the log. Value parameters are left out.
std::string sizes_of(const TEEC_Operation& operation)
{
    std::string text;
    for (int index = 0; index < 4; ++index) {
        const auto type = TEEC_PARAM_TYPE_GET(operation.paramTypes, index);
        if (type == TEEC_MEMREF_TEMP_INPUT || type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_TEMP_INOUT) {
            text += " p" + std::to_string(index) + "=" + std::to_string(operation.params[index].tmpref.size);
        }
    }
    return text;
}

} // namespace

extern "C" {

TEEC_Result TEEC_InitializeContext(const char*, TEEC_Context* context)
{
    note("initialize");
    const char* folder = setting("NX_TEE_STANDIN_DIR");
    // Checked after the note, so refused calls appear in the log too.
    if (context == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    if (folder == nullptr) {
        return TEEC_ERROR_COMMUNICATION;
    }
    context->imp = new (std::nothrow) Context_state{folder};
    return context->imp != nullptr ? TEEC_SUCCESS : TEEC_ERROR_OUT_OF_MEMORY;
}

void TEEC_FinalizeContext(TEEC_Context* context)
{
    note("finalize");
    if (context != nullptr) {
        delete static_cast<Context_state*>(context->imp);
        // With the pointer cleared, a second finalize deletes null, which does nothing, and
        // TEEC_OpenSession refuses the context.
        context->imp = nullptr;
    }
}

TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session, const TEEC_UUID* destination,
                             std::uint32_t method, const void*, TEEC_Operation*, std::uint32_t* origin)
{
    char text[64];
    // A null destination is logged as 00000000, since the arguments are checked only afterwards.
    std::snprintf(text, sizeof text, "open %08x 0x%08x", destination != nullptr ? destination->timeLow : 0u, method);
    note(text);
    if (origin != nullptr) {
        *origin = TEEC_ORIGIN_TEE;
    }
    if (context == nullptr || context->imp == nullptr || session == nullptr || destination == nullptr) {
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    // Takes effect before the UUID is compared, so a forced error answers for every application. A
    // value that parses to 0 is TEEC_SUCCESS and lets the normal opening go on.
    if (const char* forced = setting("NX_TEE_STANDIN_OPEN")) {
        const auto result = static_cast<TEEC_Result>(std::strtoul(forced, nullptr, 16));
        if (result != TEEC_SUCCESS) {
            return result;
        }
    }
    // Comparing the bytes works because the UUID's fields (4, 2, 2 and 8 bytes) leave no padding
    // between them.
    if (std::memcmp(destination, &secure_storage, sizeof secure_storage) != 0) {
        return TEEC_ERROR_ITEM_NOT_FOUND;
    }
    session->imp = new (std::nothrow) Session_state{static_cast<Context_state*>(context->imp)->folder};
    return session->imp != nullptr ? TEEC_SUCCESS : TEEC_ERROR_OUT_OF_MEMORY;
}

void TEEC_CloseSession(TEEC_Session* session)
{
    note("close");
    if (session != nullptr) {
        delete static_cast<Session_state*>(session->imp);
        // A later TEEC_InvokeCommand on this session finds null and is refused.
        session->imp = nullptr;
    }
}

TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, std::uint32_t command, TEEC_Operation* operation,
                               std::uint32_t* origin)
{
    if (origin != nullptr) {
        *origin = TEEC_ORIGIN_TRUSTED_APP;
    }
    if (session == nullptr || session->imp == nullptr || operation == nullptr) {
        note("invoke " + std::to_string(command) + " refused");
        return TEEC_ERROR_BAD_PARAMETERS;
    }
    char types[16];
    std::snprintf(types, sizeof types, "0x%04x", operation->paramTypes);
    // Logged before the command runs, because the command may overwrite the sizes with those of
    // its answer.
    note("invoke " + std::to_string(command) + " " + types + sizes_of(*operation));
    // The wait falls between the "invoke" and "done" lines, so the log shows which commands
    // overlap. Refused calls return earlier and do not wait.
    if (const char* delay = setting("NX_TEE_STANDIN_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(delay, nullptr, 10)));
    }
    const auto result = storage_command(*static_cast<Session_state*>(session->imp), command, *operation);
    // Written whatever the result was; "done" does not mean success.
    note("done " + std::to_string(command));
    return result;
}

} // extern "C"
