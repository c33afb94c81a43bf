// The token work of the trust-store operations. Reads need no login; writes
// log in as the user, so that only a holder of the PIN changes trust anchors.

#include <botan/exceptn.h>
#include <botan/pem.h>

#include "qzg/tee/certificate_text.h"
#include "qzg/tee/tee_session.h"
#include "qzg/tee/token_objects.h"
#include "qzg/tee/trust_store_update.h"

namespace qzg::tee {
namespace {

// Never destroyed: a late worker may still use it while exit() destroys the
// statics.
const std::string& owner_name = *new const std::string("TSUC");

std::string unsigned_text(CK_RV rv) { return std::to_string(static_cast<std::uint32_t>(rv)); }

} // namespace

std::string TrustStoreUpdate::get_bundle_thread(std::string group, const TrustStoreUpdate* self)
{
    self->m_logger.LogDebug() << "get_bundle_thread: ==>";
    TEESession::TEESession tee(false);
    if (!tee.opened) {
        self->m_logger.LogError() << "get_bundle_thread: TEE Session opening failed";
        return {};
    }
    token::PKCS11_TrustStoreGroup_Store store(*tee.session, group, owner_name);
    const auto certificates = store.GetRootCertBundle(*tee.session);
    self->m_logger.LogDebug() << "get_bundle_thread: Certificates found: " + std::to_string(certificates.size());
    std::string bundle;
    for (const auto& certificate : certificates) {
        bundle += Botan::PEM_Code::encode(certificate.BER_encode(), "CERTIFICATE", 64);
    }
    self->m_logger.LogDebug() << "get_bundle_thread: <==";
    return bundle;
}

MockTeeError TrustStoreUpdate::set_bundle_thread(std::string group, std::string bundle, const TrustStoreUpdate* self)
{
    self->m_logger.LogDebug() << "set_bundle_thread: ==>";
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        self->m_logger.LogError() << "set_bundle_thread: TEE Session opening failed";
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    token::PKCS11_TrustStoreGroup_Store store(*tee.session, group, owner_name);
    MockTeeError decoded = MockTeeError::OK;
    const auto certificates = extractCertificates(std::move(bundle), decoded, self);
    if (decoded == MockTeeError::CRYPTO_OP_ERROR) {
        self->m_logger.LogError() << "set_bundle_thread: Failed to decode certificate bundle";
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    self->m_logger.LogDebug() << "set_bundle_thread: Certificates extracted: " + std::to_string(certificates.size());
    try {
        const CK_RV rv = store.StoreCertificateChain(*tee.session, certificates, 1);
        if (rv != CKR_OK) {
            self->m_logger.LogError() << "set_bundle_thread: Failed to store certificate chain: rv = " +
                                             unsigned_text(rv);
            return MockTeeError::CRYPTO_OP_ERROR;
        }
    } catch (const Botan::Exception& error) {
        self->m_logger.LogError() << std::string("set_bundle_thread: Failed to store certificate chain with exception ") +
                                         error.what();
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    self->m_logger.LogDebug() << "set_bundle_thread: <==";
    return MockTeeError::OK;
}

MockTeeError TrustStoreUpdate::remove_thread(const TrustStoreUpdate* self)
{
    self->m_logger.LogDebug() << "remove_thread: ==>";
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        self->m_logger.LogError() << "remove_thread: TEE Session opening failed";
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    const CK_RV rv = token::remove_all_truststores(*tee.session, owner_name);
    if (rv != CKR_OK) {
        self->m_logger.LogError() << "remove_thread: Failed to remove trust stores: rv = " + unsigned_text(rv);
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    self->m_logger.LogDebug() << "remove_thread: OK <==";
    return MockTeeError::OK;
}

std::vector<Botan::X509_Certificate> TrustStoreUpdate::extractCertificates(std::string bundle, MockTeeError& result,
                                                                           const TrustStoreUpdate* self)
{
    result = MockTeeError::OK;
    auto split = split_certificates(bundle);
    // A certificate cut short at the end counts as damaged: storing the rest
    // would silently drop it from the trust store.
    const std::size_t failures = split.damaged + (split.cut_short ? 1 : 0);
    for (std::size_t i = 0; i < failures; ++i) {
        self->m_logger.LogError() << "extractCertificates: Error on decoding certificate!";
        result = MockTeeError::CRYPTO_OP_ERROR;
    }
    return std::move(split.certificates);
}

} // namespace qzg::tee
