// A PKCS#11 provider that stands in for the control unit's TEE token: it
// forwards every call to SoftHSM 2 (whose token folder the caller picks with
// SOFTHSM2_CONF) and can be told to fail on purpose through NX_TOKEN_FAULT,
// a comma-separated list of:
//   initialize    C_Initialize fails (the TEE cannot be reached)
//   no_token      no slot reports a token
//   open_session  C_OpenSession fails
// NX_TOKEN_PROVIDER names another provider library to forward to.
// Test equipment only: nothing of it ships.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <p11-kit/pkcs11.h>

namespace {

constexpr const char* default_provider = "/usr/lib/softhsm/libsofthsm2.so";

CK_FUNCTION_LIST* g_forward = nullptr;
CK_FUNCTION_LIST g_functions;
std::once_flag g_once;

bool fault(const char* name)
{
    const char* list = std::getenv("NX_TOKEN_FAULT");
    if (list == nullptr) {
        return false;
    }
    const std::string faults = std::string(",") + list + ",";
    return faults.find(std::string(",") + name + ",") != std::string::npos;
}

CK_RV initialize(void* arguments)
{
    if (fault("initialize")) {
        return CKR_DEVICE_ERROR;
    }
    return g_forward->C_Initialize(arguments);
}

CK_RV get_slot_list(CK_BBOOL token_present, CK_SLOT_ID* slots, CK_ULONG* count)
{
    if (token_present && fault("no_token")) {
        if (count == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        *count = 0;
        return CKR_OK;
    }
    return g_forward->C_GetSlotList(token_present, slots, count);
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE* session)
{
    if (fault("open_session")) {
        return CKR_DEVICE_ERROR;
    }
    return g_forward->C_OpenSession(slot, flags, application, notify, session);
}

void load()
{
    const char* path = std::getenv("NX_TOKEN_PROVIDER");
    void* library = ::dlopen(path ? path : default_provider, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        return;
    }
    auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (get_function_list == nullptr || get_function_list(&g_forward) != CKR_OK || g_forward == nullptr) {
        g_forward = nullptr;
        return;
    }
    std::memcpy(&g_functions, g_forward, sizeof g_functions);
    g_functions.C_Initialize = initialize;
    g_functions.C_GetSlotList = get_slot_list;
    g_functions.C_OpenSession = open_session;
}

} // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list)
{
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::call_once(g_once, load);
    if (g_forward == nullptr) {
        return CKR_GENERAL_ERROR;
    }
    *list = &g_functions;
    return CKR_OK;
}
