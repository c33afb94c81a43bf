#include "registry_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace sfwhost {

// Itanium mangling of the two entries for exactly their parameter types:
// the two enumerations by their tags, three uint32_t, one uint8_t pointer.
const char* const Registry_library::nvm_result_symbol =
    "_Z18WeXa_SR_NVM_Result12_tag_nvm_cmd21_tag_WeXa_nvm_resultsjjjPh";
const char* const Registry_library::nvm_change_symbol = "_Z18WeXa_SR_NVM_Changejj";

namespace {

template <class Function>
void resolve(void* handle, const char* name, Function& target)
{
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("the registry has no entry ") + name);
    }
    target = reinterpret_cast<Function>(symbol);
}

} // namespace

Registry_library::Registry_library(const std::string& path)
{
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (why != nullptr ? why : "unknown"));
    }
    try {
        resolve(m_handle, "WeXa_SR_Get_Version", getVersion);
        resolve(m_handle, "WeXa_SR_Set_LogLevel", setLogLevel);
        resolve(m_handle, "WeXa_SR_Register_Callback", registerCallback);
        resolve(m_handle, "WeXa_SR_EVENT_ReceiveEvent", receiveEvent);
        resolve(m_handle, "WeXa_SR_REQUEST_AsyncResponse", asyncResponse);
        resolve(m_handle, nvm_result_symbol, nvmResult);
        resolve(m_handle, nvm_change_symbol, nvmChange);
        resolve(m_handle, "WeXa_SR_Start", start);
        resolve(m_handle, "WeXa_SR_Stop", stop);
    } catch (...) {
        ::dlclose(m_handle);
        throw;
    }
}

Registry_library::~Registry_library()
{
    // Never unloaded: threads the framework started may still be ending,
    // and its objects' destructors run at exit.
}

} // namespace sfwhost
