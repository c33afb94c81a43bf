#pragma once

// Root certificate bundles (trust stores) kept in the TEE's token, one per
// trust-store group. Each operation runs its token work on a worker thread
// of its own and waits for it at most the time-out, so that a token that
// does not answer cannot hold the caller longer.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <botan/x509cert.h>

#include "ara/log/logger.h"
#include "nx/security/timed_turn.h"
#include "qzg/tee/mock_tee_error.h"

namespace qzg::tee {

class TrustStoreUpdateAPI {
public:
    virtual ~TrustStoreUpdateAPI() = default;

    // PEM blocks of the group's certificates; empty when there are none,
    // when the token has no session for us, or on time-out.
    virtual std::string get_root_cert_bundle(std::string group) = 0;
    // Replaces the group's certificates by those of `bundle` (PEM or DER);
    // a bundle with anything that does not decode stores nothing.
    virtual MockTeeError set_root_cert_bundle(std::string group, std::string bundle) = 0;
    // Removes every trust store this library made.
    virtual MockTeeError remove_all_truststores() = 0;

    // The one object of the process.
    static std::shared_ptr<TrustStoreUpdateAPI> get_instance();
};

class TrustStoreUpdate : public TrustStoreUpdateAPI, public std::enable_shared_from_this<TrustStoreUpdate> {
public:
    TrustStoreUpdate();
    ~TrustStoreUpdate() override = default;

    static std::shared_ptr<TrustStoreUpdate> getInstance();

    std::string get_root_cert_bundle(std::string group) override;
    MockTeeError set_root_cert_bundle(std::string group, std::string bundle) override;
    MockTeeError remove_all_truststores() override;

    // The token work of the three operations; `self` lends its logger.
    static std::string get_bundle_thread(std::string group, const TrustStoreUpdate* self);
    static MockTeeError set_bundle_thread(std::string group, std::string bundle, const TrustStoreUpdate* self);
    static MockTeeError remove_thread(const TrustStoreUpdate* self);
    // The certificates of `bundle`; `result` becomes CRYPTO_OP_ERROR when
    // any part of it does not decode.
    static std::vector<Botan::X509_Certificate> extractCertificates(std::string bundle, MockTeeError& result,
                                                                    const TrustStoreUpdate* self);

private:
    template <typename Result, typename Work>
    Result run(const char* name, Result on_timeout, Work work);

    ara::log::Logger& m_logger;
    // A call waits for its turn behind the others only within its own bound.
    nx::security::Timed_turn m_mutex;
    std::string m_owner = "TSUC";
    std::uint32_t m_timeout_seconds = 2;
};

} // namespace qzg::tee
