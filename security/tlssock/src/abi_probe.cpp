// A plug-in of an application that uses the TLS socket API; the test builds
// it for each of the two builds of the library and links it to one.

#include "qzg/tls/tls_api.h"

extern "C" __attribute__((visibility("default"))) bool probe_has_factory()
{
    return !qzg::tls::initTLSLib().failed();
}
