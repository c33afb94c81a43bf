/*
 * Builds a throwaway certificate set by running openssl as child processes while a TestCa is
 * constructed. A failing step does not throw; it leaves ready false, so a test must check ready
 * before it uses the files through path().
 */
#pragma once

// Test certificates made with openssl in a folder of their own: a CA
// ("ca/ca.pem"), a server certificate for the name localhost only
// ("server.pem", "server.key"; no address in it) and a second CA that signed
// nothing ("other/other.pem").

#include <sys/stat.h>

#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace ara::rest::test {

// True only when the child could be waited for and ended with status 0.
inline bool run_openssl_step(const std::vector<std::string>& arguments)
{
    nx::testing::Child_process child(arguments);
    return child.wait_for_exit() && child.exited_with(0);
}

struct TestCa {
    TestCa()
    {
        const std::string openssl = "/usr/bin/openssl";
        // The subfolders must exist before the steps below, since openssl does not create folders
        // for its -out files.
        const std::string d = dir.path() + "/";
        ::mkdir((d + "ca").c_str(), 0700);
        ::mkdir((d + "other").c_str(), 0700);
        // Writes a new P-256 private key under the given name.
        auto key = [&](const std::string& name) {
            return run_openssl_step({openssl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                     "-out", d + name});
        };
        // The && chain stops at the first failure and keeps the order the files need: key before
        // certificate, CA and request before signing. The name localhost goes through an extension
        // file because x509 -req does not copy extensions from a request by default.
        ready = key("ca.key") &&
                run_openssl_step({openssl, "req", "-x509", "-new", "-key", d + "ca.key", "-subj", "/CN=Client Test CA",
                                  "-days", "2", "-out", d + "ca/ca.pem"}) &&
                key("other.key") &&
                run_openssl_step({openssl, "req", "-x509", "-new", "-key", d + "other.key", "-subj", "/CN=Other CA",
                                  "-days", "2", "-out", d + "other/other.pem"}) &&
                key("server.key") &&
                run_openssl_step({openssl, "req", "-new", "-key", d + "server.key", "-subj", "/CN=localhost", "-out",
                                  d + "server.csr"}) &&
                run_openssl_step({"/bin/sh", "-c",
                                  "printf 'subjectAltName=DNS:localhost\\n' > " + d + "ext && " + openssl +
                                      " x509 -req -in " + d + "server.csr -CA " + d + "ca/ca.pem -CAkey " + d +
                                      "ca.key -CAcreateserial -days 2 -extfile " + d + "ext -out " + d +
                                      "server.pem"});
    }
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }

    // Initialised before the constructor body runs, which already needs its path.
    nx::testing::Temp_dir dir{"restcli_tls_"};
    bool ready = false;
};

} // namespace ara::rest::test
