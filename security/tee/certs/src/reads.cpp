// Reads of certificates, trust-store groups and the VIN.

#include <mutex>

#include <botan/pem.h>

#include "qzg/tee/client_cert_initializer_impl.h"
#include "token_lock.h"

namespace qzg::tee {
namespace {

// Joins the blocks in the order given, with 64 characters to a line. No certificates give an empty
// text, which get_client_cert also returns when the token does not open.
std::string pem_blocks(const std::vector<Botan::X509_Certificate>& certificates)
{
    std::string text;
    for (const auto& certificate : certificates) {
        text += Botan::PEM_Code::encode(certificate.BER_encode(), "CERTIFICATE", 64);
    }
    return text;
}

} // namespace

// "QVN" is read from the single permanent chain object, "TOLM" and "BASE" from separate
// certificates found by label. Any other id gives an empty text.
std::string ClientCertInitializer::get_client_cert(std::string key_id)
{
    Token_lock::Reading lock(token_lock());
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        return {};
    }
    auto& session = *tee.session;
    std::vector<Botan::X509_Certificate> certificates;
    if (key_id == "QVN") {
        const CK_OBJECT_HANDLE chain = getQVNCertificateChainHandle(session, true);
        if (chain == CK_INVALID_HANDLE) {
            return {};
        }
        certificates = token::PKCS11_TSG_CertficateChain(session, chain).getx509CertificateChain();
    } else if (key_id == "TOLM" || key_id == "BASE") {
        // The order of the labels is the order of the PEM blocks, whatever order the token stores
        // them in.
        const std::vector<std::string> labels =
            key_id == "TOLM" ? std::vector<std::string>{"1_13", "1_12"} : std::vector<std::string>{"1_11", "1_15", "1_14"};
        // The statuses are not looked at: a label without a readable certificate is left out. For
        // "BASE" with only "1_11" and "1_14" present, the text has two blocks.
        std::vector<CK_RV> statuses;
        certificates = getTOLMCerts(session, labels, statuses);
    } else {
        return {};
    }
    return pem_blocks(certificates);
}

// The caller picks the trust-store group, but the owner is fixed to the client.
std::string ClientCertInitializer::get_root_cert_bundle(std::string group)
{
    Token_lock::Reading lock(token_lock());
    m_logger.LogDebug() << "ClientCertInitializer::get_root_cert_bundle: ==>";
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        return {};
    }
    token::PKCS11_TrustStoreGroup_Store store(*tee.session, group, "CCI_CLIENT");
    const auto certificates = store.GetRootCertBundle(*tee.session);
    m_logger.LogDebug() << "ClientCertInitializer::get_root_cert_bundle :: get_root_cert_bundle: Certificates found: " +
                               std::to_string(certificates.size());
    auto text = pem_blocks(certificates);
    m_logger.LogDebug() << "ClientCertInitializer::get_root_cert_bundle: <==";
    return text;
}

// The VIN is a plain data object with the label (2, 1). A missing object and a missing value both
// give an empty text.
std::string ClientCertInitializer::get_tolm_vin()
{
    Token_lock::Reading lock(token_lock());
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        return {};
    }
    token::Attributes templ;
    templ.add_ulong(CKA_CLASS, CKO_DATA).add(CKA_LABEL, token::label_bytes(2, 1));
    const auto found = token::find(*tee.session, templ);
    if (found.empty()) {
        return {};
    }
    const auto value = tee.session->attribute(found.front(), CKA_VALUE);
    // Built from iterators, so zero bytes and trailing spaces in the stored value are kept.
    return value ? std::string(value->begin(), value->end()) : std::string();
}

} // namespace qzg::tee
