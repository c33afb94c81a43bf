// Lookups of the client objects and the readers of certificates.

#include <botan/exceptn.h>

#include "qzg/tee/certificate_text.h"
#include "qzg/tee/client_cert_initializer_impl.h"

namespace qzg::tee {
namespace {

// Never destroyed: the application's threads may still look keys up while
// exit() destroys the statics.
const std::string& group_qvn = *new const std::string("QVN");
const std::string& owner_client = *new const std::string("CCI_CLIENT");

// Describes a client object by class, group, owner and permanence. Only public keys are also
// matched by label, (10, 100), so private keys and certificates are found whatever label they
// carry.
token::Attributes client_template(CK_OBJECT_CLASS object_class, bool permanent)
{
    token::Attributes templ;
    templ.add_ulong(CKA_CLASS, object_class);
    if (object_class == CKO_PUBLIC_KEY) {
        templ.add(CKA_LABEL, token::label_bytes(10, 100));
    }
    templ.add_text(token::CKA_TEE_GROUP, group_qvn)
        .add_text(token::CKA_TEE_OWNER, owner_client)
        .add_bool(token::CKA_TEE_PERMANENT, permanent);
    return templ;
}

// The label of a text "<type>_<index>"; empty without an underscore.
std::vector<std::uint8_t> label_of(const std::string& text)
{
    // "1_13" splits into type 1 and index 13, which gives the label 01 0D 00 00 00, while "113"
    // gives an empty one. Both parts must begin with a number, as std::stol throws
    // std::invalid_argument otherwise.
    const auto underscore = text.find('_');
    if (text.empty() || underscore == std::string::npos) {
        return {};
    }
    const long type = std::stol(text.substr(0, underscore));
    const long index = std::stol(text.substr(underscore + 1));
    return token::label_bytes(static_cast<std::uint8_t>(type), static_cast<std::uint32_t>(index));
}

} // namespace

// Keeps three outcomes apart: a handle, CK_INVALID_HANDLE when the search ran but matched nothing,
// and nullopt when it threw. The text of an exception goes to the log here, so callers need not
// report it.
std::optional<CK_OBJECT_HANDLE> ClientCertInitializer::lookup(nx::pkcs11::Session& session,
                                                              token::Attributes& templ,
                                                              const std::string& count_text,
                                                              const std::string& error_text) const
{
    try {
        const auto found = token::find(session, templ);
        m_logger.LogDebug() << count_text + std::to_string(found.size());
        // With several matches the first one the token returned wins; the logged count is the only
        // sign of the others.
        return found.empty() ? CK_INVALID_HANDLE : found.front();
    } catch (const nx::pkcs11::Error& error) {
        m_logger.LogError() << error_text + error.what();
    } catch (const Botan::Exception& error) {
        m_logger.LogError() << error_text + error.what();
    }
    // Reached only after one of the handlers above has logged its error.
    return std::nullopt;
}

// The permanent flag chooses between the installed key and the one awaiting its certificate.
// Callers see the same CK_INVALID_HANDLE whether nothing was found or the search failed.
CK_OBJECT_HANDLE ClientCertInitializer::getQVNPublicKeyHandle(nx::pkcs11::Session& session, bool permanent) const
{
    m_logger.LogDebug() << "ClientCertInitializer::getQVNPublicKeyHandle : ==>";
    m_logger.LogDebug() << (permanent ? "ClientCertInitializer::getQVNPublicKeyHandle : Search Permanent Pub key"
                                      : "ClientCertInitializer::getQVNPublicKeyHandle : Search QVN");
    auto templ = client_template(CKO_PUBLIC_KEY, permanent);
    const auto handle =
        lookup(session, templ, "ClientCertInitializer::getQVNPublicKeyHandle : count of public key found = ",
               permanent ? "Exception to get permanent QVN public key handle with exception "
                         : "Exception to get temporary QVN public key handle with exception ");
    // The closing trace is written even when no key was found, but not after a search that threw.
    if (handle) {
        m_logger.LogDebug() << "ClientCertInitializer::getQVNPublicKeyHandle : <==";
    }
    return handle.value_or(CK_INVALID_HANDLE);
}

// Works like the public key lookup, but without a label in the template and without the opening
// and closing traces.
CK_OBJECT_HANDLE ClientCertInitializer::getQVNPrivateKeyHandle(nx::pkcs11::Session& session, bool permanent) const
{
    auto templ = client_template(CKO_PRIVATE_KEY, permanent);
    return lookup(session, templ, "ClientCertInitializer::getQVNPrivateKeyHandle : count of private key found = ",
                  permanent ? "Exception to get permanent QVN private key handle with exception "
                            : "Exception to get temporary QVN private key handle with exception ")
        .value_or(CK_INVALID_HANDLE);
}

// The handle stands for one object holding the whole chain; get_client_cert hands it to
// PKCS11_TSG_CertficateChain to get at the single certificates.
CK_OBJECT_HANDLE ClientCertInitializer::getQVNCertificateChainHandle(nx::pkcs11::Session& session,
                                                                     bool permanent) const
{
    m_logger.LogDebug() << "ClientCertInitializer::getQVNCertificateChainHandle";
    auto templ = client_template(CKO_CERTIFICATE, permanent);
    return lookup(session, templ, "ClientCertInitializer::getQVNCertificateChainHandle : No of chain objects found = ",
                  "Exception to get QVN certificate chain handle with exception ")
        .value_or(CK_INVALID_HANDLE);
}

// This key is matched by class and the label 01 0A 00 00 00 alone; group, owner and permanence are
// not asked for.
CK_OBJECT_HANDLE ClientCertInitializer::getBASEPrivateKeyHandle(nx::pkcs11::Session& session) const
{
    token::Attributes templ;
    templ.add_ulong(CKA_CLASS, CKO_PRIVATE_KEY).add(CKA_LABEL, token::label_bytes(1, 10));
    return lookup(session, templ, "After Private Key finding, Private count = ",
                  "Exception to get permanent BASE private key handle with exception ")
        .value_or(CK_INVALID_HANDLE);
}

// Works on the text alone and leaves the session unused. Damaged blocks are skipped and logged
// once each, so the result may hold fewer certificates than the text has blocks.
std::vector<Botan::X509_Certificate> ClientCertInitializer::getCertificates(nx::pkcs11::Session&,
                                                                            std::string text) const
{
    auto split = split_certificates(text);
    for (std::size_t i = 0; i < split.damaged; ++i) {
        m_logger.LogError() << "ClientCertInitializer::getCertificates: failed to decode certificate";
    }
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(split.certificates);
}

// Appends one status per label, in the order of the labels, while the result holds only the
// certificates that could be read. With "1_13" present and "1_12" absent that is one certificate
// and the statuses CKR_OK, CKR_FUNCTION_FAILED.
std::vector<Botan::X509_Certificate> ClientCertInitializer::getTOLMCerts(nx::pkcs11::Session& session,
                                                                         const std::vector<std::string>& labels,
                                                                         std::vector<CK_RV>& statuses) const
{
    std::vector<Botan::X509_Certificate> certificates;
    for (const auto& text : labels) {
        CK_RV status = CKR_OK;
        token::Attributes templ;
        templ.add_ulong(CKA_CLASS, CKO_CERTIFICATE).add(CKA_LABEL, label_of(text));
        // The search stands outside the try block: an exception from it ends the whole call,
        // whereas an unreadable certificate below costs only its own entry.
        const auto found = token::find(session, templ);
        if (found.empty()) {
            status = CKR_FUNCTION_FAILED;
        } else {
            try {
                const auto value = session.attribute(found.front(), CKA_VALUE);
                if (!value) {
                    // Thrown to share the handler below, so a missing value and a broken token
                    // object both end as CKR_DATA_INVALID.
                    throw nx::pkcs11::Error("The certificate has no value");
                }
                certificates.emplace_back(*value);
            } catch (const nx::pkcs11::Error& error) {
                m_logger.LogError() << std::string("Exception thrown : ") + error.what();
                status = CKR_DATA_INVALID;
            } catch (const Botan::Exception& error) {
                m_logger.LogError() << std::string("Exception thrown : ") + error.what();
                status = CKR_DATA_INVALID;
            }
        }
        statuses.push_back(status);
    }
    return certificates;
}

} // namespace qzg::tee
