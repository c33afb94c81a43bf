#pragma once

// The implementation of ClientCertInitializerAPI, with the lookups and
// deletions its operations share. These work in the open session of the
// current operation.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <botan/x509cert.h>

#include "ara/log/logger.h"
#include "qzg/tee/client_cert_initializer.h"
#include "qzg/tee/tee_session.h"
#include "qzg/tee/token_objects.h"

namespace qzg::tee {

class ClientCertInitializer : public ClientCertInitializerAPI {
public:
    ClientCertInitializer();
    ~ClientCertInitializer() override = default;

    static std::shared_ptr<ClientCertInitializer> getInstance();

    MockTeeError generate_private_key(std::string key_id) override;
    std::vector<uint8_t> generate_csr(std::string common_name, std::string key_id) override;
    std::vector<uint8_t> generate_signature(std::string key_id, std::vector<uint8_t> data, std::string third) override;
    std::string get_public_key(std::string key_id) override;
    std::string get_client_cert(std::string key_id) override;
    MockTeeError set_client_cert_and_move_key(std::string client_cert, std::string temp_key_id,
                                              std::string key_id) override;
    std::string get_root_cert_bundle(std::string group) override;
    std::string get_tolm_vin() override;

    // Handles, or 0 when not found or the search failed.
    CK_OBJECT_HANDLE getQVNPublicKeyHandle(nx::pkcs11::Session& session, bool permanent) const;
    CK_OBJECT_HANDLE getQVNPrivateKeyHandle(nx::pkcs11::Session& session, bool permanent) const;
    CK_OBJECT_HANDLE getBASEPrivateKeyHandle(nx::pkcs11::Session& session) const;
    CK_OBJECT_HANDLE getQVNCertificateChainHandle(nx::pkcs11::Session& session, bool permanent) const;

    std::vector<Botan::X509_Certificate> getCertificates(nx::pkcs11::Session& session, std::string text) const;
    // Throws std::invalid_argument or std::out_of_range for a label text
    // whose parts are not numbers.
    std::vector<Botan::X509_Certificate> getTOLMCerts(nx::pkcs11::Session& session,
                                                      const std::vector<std::string>& labels,
                                                      std::vector<CK_RV>& statuses) const;

    MockTeeError deleteOldTemporaryKeys(nx::pkcs11::Session& session) const;
    MockTeeError deleteQVNCertificateAndKeys(TEESession::TEESession& tee) const;
    MockTeeError deleteSessionCertificateAndKeys(TEESession::TEESession& tee, std::vector<unsigned long>& handles,
                                                 const token::PKCS11_TSG_CertficateChain* chain) const;

private:
    // The first handle found, 0 when none was, nullopt when the search
    // failed (logged with `error_text`).
    std::optional<CK_OBJECT_HANDLE> lookup(nx::pkcs11::Session& session, token::Attributes& templ,
                                           const std::string& count_text, const std::string& error_text) const;
    MockTeeError install(TEESession::TEESession& tee, const std::string& client_cert, const std::string& key_id);

    ara::log::Logger& m_logger;
};

} // namespace qzg::tee
