#include <dlfcn.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "nx/pkcs11/pkcs11.h"

namespace nx::pkcs11 {
namespace {

// Users of the same provider share one initialisation, whichever path (or
// none) they named it by: the function list identifies the provider.
// An expired entry stays until its module has finalised the provider, so
// that a new user waits for that instead of racing it.
// Never destroyed: a module released by a thread still at work while exit()
// destroys the statics (a late worker of the trust-store library) still
// finds its entry.
std::mutex g_mutex;
std::condition_variable& g_released = *new std::condition_variable;
std::map<CK_FUNCTION_LIST*, std::weak_ptr<Module>>& g_modules = *new std::map<CK_FUNCTION_LIST*, std::weak_ptr<Module>>;

CK_FUNCTION_LIST* load_functions(const std::string& path)
{
    void* library = RTLD_DEFAULT;
    if (!path.empty()) {
        // Never unloaded: a provider may leave exit handlers behind that
        // point into its code.
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            throw Error("Cannot load PKCS #11 library " + path + ": " + (reason ? reason : "unknown reason"));
        }
    }
    auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (get_function_list == nullptr) {
        throw Error(path.empty() ? std::string("No PKCS #11 provider loaded in the process")
                                 : "Not a PKCS #11 library: " + path);
    }
    CK_FUNCTION_LIST* functions = nullptr;
    check("C_GetFunctionList", get_function_list(&functions));
    if (functions == nullptr) {
        throw Error("C_GetFunctionList gave no function list");
    }
    return functions;
}

std::string trimmed(const unsigned char* text, std::size_t size)
{
    std::string result(reinterpret_cast<const char*>(text), size);
    result.erase(result.find_last_not_of(' ') + 1);
    return result;
}

} // namespace

struct Module::Access {
    static std::shared_ptr<Module> make(CK_FUNCTION_LIST* functions, bool finalise)
    {
        return std::shared_ptr<Module>(new Module(functions, finalise), [](Module* module) {
            std::lock_guard lock(g_mutex);
            g_modules.erase(module->m_functions);
            delete module;
            g_released.notify_all();
        });
    }
};

std::shared_ptr<Module> Module::acquire(const std::string& path)
{
    CK_FUNCTION_LIST* functions = load_functions(path);
    std::unique_lock lock(g_mutex);
    for (;;) {
        auto entry = g_modules.find(functions);
        if (entry == g_modules.end()) {
            break;
        }
        if (auto existing = entry->second.lock()) {
            return existing;
        }
        // Ends once the expired module is finalised: the thread that
        // dropped its last reference is in its deleter, which needs only
        // this mutex.
        g_released.wait(lock);
    }
    // Called with the registry's mutex held, so that one initialisation per
    // provider is decided and made in one step. The call cannot wait for
    // anything that needs this mutex: the provider gets no locking
    // callbacks of ours (OS locking, the four callbacks null) and calls no
    // other code of ours; a thread inside the provider meanwhile (a user
    // outside this layer) holds nothing of ours, and this provider's
    // finalisation was waited for above; and none of our libraries acquires
    // or releases a module from a constructor or destructor that the
    // loader runs (at load, unload or exit), so the loader's lock, which a
    // provider may take here to load libraries of its own, is never held
    // by a thread that waits for this mutex.
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = functions->C_Initialize(&arguments);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        throw Error("C_Initialize", rv);
    }
    auto module = Access::make(functions, rv == CKR_OK);
    g_modules[functions] = module;
    return module;
}

Module::Module(CK_FUNCTION_LIST* functions, bool finalise) : m_functions(functions), m_finalise(finalise) {}

Module::~Module()
{
    // Runs in the deleter, with the registry's mutex held: a new user of
    // the provider waits for the finalisation instead of initialising it
    // meanwhile. The call cannot wait for anything that needs this mutex:
    // this was the provider's last module, so no thread calls into the
    // provider through this layer any more (every call goes through a
    // module reference, or a session that holds one), the provider calls
    // no code of ours, and no module is released by a destructor that the
    // loader runs (see acquire).
    if (m_finalise) {
        m_functions->C_Finalize(nullptr);
    }
}

std::vector<Token_info> Module::tokens() const
{
    // A provider may format the token's clock in C_GetTokenInfo with
    // gmtime, whose result is one buffer for the whole process (SoftHSM 2
    // does): two listings at once on different threads would overwrite each
    // other's time there. Listings are rare (once per session or
    // component), so they are serialised for every user of every provider.
    static std::mutex listing;
    std::lock_guard lock(listing);
    CK_ULONG count = 0;
    check("C_GetSlotList", m_functions->C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    check("C_GetSlotList", m_functions->C_GetSlotList(CK_TRUE, slots.data(), &count));
    slots.resize(count);
    std::vector<Token_info> result;
    for (CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (m_functions->C_GetTokenInfo(slot, &info) != CKR_OK) {
            continue;
        }
        result.push_back({slot, trimmed(info.label, sizeof info.label), (info.flags & CKF_TOKEN_INITIALIZED) != 0});
    }
    return result;
}

std::optional<CK_SLOT_ID> select_token(const Module& module, const std::string& label)
{
    for (const Token_info& token : module.tokens()) {
        if (label.empty() ? token.initialised : token.initialised && token.label == label) {
            return token.slot;
        }
    }
    return std::nullopt;
}

} // namespace nx::pkcs11
