// libteecerts and libteestore against what they wrap: signatures made in the
// token (SoftHSM 2 behind the TEE token stand-in) against Botan signing with
// the key in memory; an operation that opens its own session against one
// that reuses a session; SecStorage_Write/Read against the same commands sent
// straight through the TEE client library's stand-in.

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <botan/auto_rng.h>
#include <botan/ecdsa.h>
#include <botan/pkcs10.h>
#include <botan/pubkey.h>
#include <botan/x509_ca.h>
#include <botan/x509self.h>

#include "latency.h"
#include "qzg/tee/client_cert_initializer_impl.h"
#include "qzg/tee/tee_session.h"
#include "tee_client_api.h"
#include "tee_secure_storage.h"

namespace {

// A token folder with an installed client key pair, and a secure-storage
// folder; removed with the object.
class Equipment {
public:
    // The order matters: folders and configuration first, then the environment variables, then the
    // provisioning command, which inherits them, and last the token module, loaded into this
    // process. Any failure throws.
    Equipment()
    {
        // mkdtemp writes the final name into this string, so m_path is taken from it only
        // afterwards.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tee_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
        std::filesystem::create_directory(m_path + "/tokens");
        std::filesystem::create_directory(m_path + "/storage");
        write("softhsm2.conf", "directories.tokendir = " + m_path + "/tokens\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (m_path + "/softhsm2.conf").c_str(), 1);
        write("pin", "24681357\n");
        // Done after the write, since the file is read-only from here on.
        std::filesystem::permissions(m_path + "/pin", std::filesystem::perms::owner_read);
        ::setenv("NX_TEE_USER_PIN_FILE", (m_path + "/pin").c_str(), 1);
        ::setenv("NX_TEE_STANDIN_DIR", (m_path + "/storage").c_str(), 1);
        const std::string command = std::string(NX_TOKEN_PROVISION_PATH) + " " NX_TOKEN_MODULE_PATH " init nx-tee " +
                                    m_path + "/pin";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("provisioning failed: " + command);
        }
        // RTLD_GLOBAL offers the module's symbols to libraries loaded later, and RTLD_NODELETE
        // keeps it mapped until the process ends; the handle is therefore not kept.
        if (::dlopen(NX_TEE_TOKEN_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
            throw std::runtime_error("cannot load the TEE token stand-in");
        }
    }
    ~Equipment() { std::filesystem::remove_all(m_path); }

private:
    // The temporary stream closes before the function returns, so the file is complete for
    // whatever reads it next.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_path + "/" + name) << text; }
    std::string m_path;
};

// Set in main once the Equipment exists and released before it is destroyed. The benchmarks use it
// without a null check.
std::shared_ptr<qzg::tee::ClientCertInitializer> g_api;

// A client key pair installed the way an application does it.
void install_client_key()
{
    Botan::AutoSeeded_RNG rng;
    const Botan::ECDSA_PrivateKey ca_key(rng, Botan::EC_Group("secp256r1"));
    Botan::X509_Cert_Options options("Bench CA/DE/QZRT", 3600);
    // Marks the certificate as a CA with a path limit of 1; without it the certificate would be an
    // ordinary end-entity one.
    options.CA_key(1);
    const auto ca_certificate = Botan::X509::create_self_signed_cert(options, ca_key, "SHA-256", rng);
    if (g_api->generate_private_key("QVN_CSR") != qzg::tee::MockTeeError::OK) {
        throw std::runtime_error("no temporary key");
    }
    const Botan::PKCS10_Request request(g_api->generate_csr("bench", "QVN_CSR"));
    Botan::X509_CA ca(ca_certificate, ca_key, "SHA-256", rng);
    const auto now = std::chrono::system_clock::now();
    // Valid from an hour ago to an hour ahead, so a small clock difference doesn't make the
    // certificate look not yet valid. A run longer than an hour would outlive it.
    const auto leaf = ca.sign_request(request, rng, Botan::X509_Time(now - std::chrono::hours(1)),
                                      Botan::X509_Time(now + std::chrono::hours(1)));
    if (g_api->set_client_cert_and_move_key(leaf.PEM_encode(), "QVN_CSR", "QVN") != qzg::tee::MockTeeError::OK) {
        throw std::runtime_error("installation failed");
    }
}

void BM_Token_signature(benchmark::State& state)
{
    const std::vector<std::uint8_t> data(64, 0x5A);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        auto signature = g_api->generate_signature("QVN", data, "");
        // A P-256 signature in raw form is two 32-byte numbers, 64 bytes in all. Any other size,
        // an empty result included, ends the run with an error.
        if (signature.size() != 64) {
            state.SkipWithError("no signature");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
    latencies.report(state);
}

void BM_Reference_signature(benchmark::State& state)
{
    Botan::AutoSeeded_RNG rng;
    const Botan::ECDSA_PrivateKey key(rng, Botan::EC_Group("secp256r1"));
    // Built once, outside the loop, so only signing is timed. IEEE_1363 selects the raw 64-byte
    // form that the token benchmark also expects, over the same curve and the same 64 bytes of
    // data.
    Botan::PK_Signer signer(key, rng, "EMSA1(SHA-256)", Botan::IEEE_1363);
    const std::vector<std::uint8_t> data(64, 0x5A);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        auto signature = signer.sign_message(data, rng);
        benchmark::DoNotOptimize(signature);
    }
    latencies.report(state);
}

// One key lookup, with the session set up for it (as every library
// operation does) or on a session kept open.
void BM_Session_per_operation(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Declared after `lap` and so destroyed before it: both opening and closing the session
        // fall within the lap's lifetime.
        TEESession::TEESession tee(true);
        benchmark::DoNotOptimize(g_api->getQVNPrivateKeyHandle(*tee.session, true));
    }
    latencies.report(state);
}

void BM_Reused_session(benchmark::State& state)
{
    // Opened once before the timed loop, which leaves the lookup alone in each lap. Compared with
    // the benchmark above, the difference is the cost of the session.
    TEESession::TEESession tee(true);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(g_api->getQVNPrivateKeyHandle(*tee.session, true));
    }
    latencies.report(state);
}

void BM_SecStorage_write_read(benchmark::State& state)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> buffer(data.size());
    SecStorage_Init();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Set anew in each round because SecStorage_Read gets a pointer to it and can change it;
        // it must start as the buffer's full capacity.
        std::size_t length = buffer.size();
        // The write comes first so that the read finds an object of this size. If it fails, the
        // read is skipped and the loop ends, but SecStorage_Deinit below still runs.
        if (SecStorage_Write(static_cast<SecStorage_Type_t>(1), 7, data.data(), data.size()) != SecStorage_Ok ||
            SecStorage_Read(static_cast<SecStorage_Type_t>(1), 7, buffer.data(), &length) != SecStorage_Ok) {
            state.SkipWithError("secure storage failed");
            break;
        }
    }
    latencies.report(state);
    SecStorage_Deinit();
}

void BM_Reference_client_library(benchmark::State& state)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> buffer(data.size());
    const TEEC_UUID application{0xcc650c28, 0xd773, 0x4202, {0xa7, 0x4d, 0x03, 0x16, 0xde, 0xa4, 0x0b, 0x41}};
    TEEC_Context context{};
    TEEC_Session session{};
    // The session is opened only if the context was initialised, as `||` stops at the first
    // failure.
    if (TEEC_InitializeContext(nullptr, &context) != TEEC_SUCCESS ||
        TEEC_OpenSession(&context, &session, &application, 0x80000000u, nullptr, nullptr, nullptr) != TEEC_SUCCESS) {
        state.SkipWithError("no TEE");
        return;
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        TEEC_Operation write{};
        // Each type must match the union member filled in below: slot 0 as a value, slot 1 as a
        // temporary memory reference. Slot 2 receives a value and slot 3 is unused.
        write.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
        // The same pair that the SecStorage benchmark passes, type 1 and id 7, so both work on
        // equal requests.
        write.params[0].value = {1, 7};
        write.params[1].tmpref = {data.data(), data.size()};
        // Built anew in each round, because the client library writes the size of the returned
        // data back into an output reference.
        TEEC_Operation read{};
        read.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_OUTPUT, TEEC_NONE);
        read.params[0].value = {1, 7};
        read.params[1].tmpref = {buffer.data(), buffer.size()};
        if (TEEC_InvokeCommand(&session, 2, &write, nullptr) != TEEC_SUCCESS ||
            TEEC_InvokeCommand(&session, 3, &read, nullptr) != TEEC_SUCCESS) {
            state.SkipWithError("client library failed");
            break;
        }
    }
    latencies.report(state);
    // The session belongs to the context and has to be closed before the context is finalized.
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
}

BENCHMARK(BM_Token_signature);
BENCHMARK(BM_Reference_signature);
BENCHMARK(BM_Session_per_operation);
BENCHMARK(BM_Reused_session);
// Each argument reaches the function as state.range(0) and is appended to the name, as in
// "BM_SecStorage_write_read/64". main looks the results up by these names, so a changed size must
// be changed there too.
BENCHMARK(BM_SecStorage_write_read)->Arg(64)->Arg(4096);
BENCHMARK(BM_Reference_client_library)->Arg(64)->Arg(4096);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Must come before getInstance and the key installation, which need the environment and the
    // token that it sets up.
    Equipment equipment;
    g_api = qzg::tee::ClientCertInitializer::getInstance();
    install_client_key();
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("BM_Token_signature", "BM_Reference_signature");
    reporter.print_ratio("BM_Session_per_operation", "BM_Reused_session");
    reporter.print_ratio("BM_SecStorage_write_read/64", "BM_Reference_client_library/64");
    reporter.print_ratio("BM_SecStorage_write_read/4096", "BM_Reference_client_library/4096");
    // Releases this reference while the token folder still exists; `equipment` deletes it when
    // main returns.
    g_api.reset();
    benchmark::Shutdown();
    return 0;
}
