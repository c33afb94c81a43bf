// Another application of the machine: loads the TEE token's provider, then
// prints what libteecerts reads of one trust-store group.
// Usage: teetrust_test_reader <provider> <group>

#include <dlfcn.h>

#include <cstdio>
#include <exception>

#include "qzg/tee/client_cert_initializer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <provider> <group>\n", argv[0]);
        return 2;
    }
    if (::dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    try {
        auto api = qzg::tee::ClientCertInitializerAPI::get_instance();
        std::fputs(api->get_root_cert_bundle(argv[2]).c_str(), stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
