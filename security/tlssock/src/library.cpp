// The library's two entry points.

#include "logging.h"
#include "socket_factory.h"

namespace {

constexpr const char* library_name = "tlssock";
constexpr const char* library_version = "0.0.7";

#ifdef NX_TLSSOCK_DROP
constexpr const char* init_banner = " initialization (with TLS drop support)";
constexpr const char* cleanup_banner = " (with TLS drop support) was cleaned up.";
#else
constexpr const char* init_banner = " initialization";
constexpr const char* cleanup_banner = " was cleaned up.";
#endif

} // namespace

#ifdef NX_TLSSOCK_DROP
// The symbol's name tells the two builds apart: a plug-in that refers to one of them cannot be
// loaded against the other. Written directly after extern "C", the constant has external linkage,
// which a const at namespace scope would otherwise lack.
extern "C" __attribute__((visibility("default"))) const char nx_tlssock_abi_drop = 1;
#else
extern "C" __attribute__((visibility("default"))) const char nx_tlssock_abi_nodrop = 1;
#endif

namespace qzg::tls {

// A null component and a std::exception end the same way, with a fatal log entry and
// TLSRC_INIT_FAILED.
TLSResult<std::shared_ptr<ITLSSocketFactory>> initTLSLib()
{
    using Result = TLSResult<std::shared_ptr<ITLSSocketFactory>>;
    auto& log = nx::tls::log();
    log.LogInfo() << library_name << " version: " << library_version << init_banner;
    const char* path = nx::tls::tls_manager_configuration_path;
    try {
        nx::tls_manager::Component* component = nx::tls_manager::create_component(path);
        if (component == nullptr) {
            log.LogFatal() << "TlsManager component initialization failed, configuration path: '" << path << "'";
            return Result(TLSRC_INIT_FAILED);
        }
        // Ownership starts right after the null check, so that an exception further down still
        // ends in destruct().
        nx::tls::Component_owner owner(component, [](nx::tls_manager::Component* owned) { owned->destruct(); });
        log.LogInfo() << "TlsManager component initialized, configuration path: '" << path << "'";
        return Result(std::shared_ptr<ITLSSocketFactory>(
            std::make_shared<nx::tls::TLS_socket_factory_impl>(std::move(owner))));
    } catch (const std::exception& error) {
        log.LogFatal() << "TlsManager component initialization failed: " << error.what();
        return Result(TLSRC_INIT_FAILED);
    }
}

// Writes a log entry and frees nothing. The component belongs to the factory that initTLSLib()
// returned.
void cleanupTLSLib()
{
    nx::tls::log().LogInfo() << library_name << " version: " << library_version << cleanup_banner;
}

} // namespace qzg::tls
