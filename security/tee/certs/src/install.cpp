// Installation of the issued chain with promotion of the temporary key pair,
// and the deletions around it.

#include <mutex>

#include <botan/exceptn.h>

#include "qzg/tee/client_cert_initializer_impl.h"
#include "token_lock.h"

namespace qzg::tee {
namespace {

// Gives the number of handles as text, not the handles themselves: a list of three gives "3".
std::string handles_text(const std::vector<unsigned long>& handles) { return std::to_string(handles.size()); }

// Runs `step`; a failure of the token is logged with `error_text` and
// turned into false.
template <typename Step>
bool attempt(ara::log::Logger& logger, const std::string& error_text, Step&& step)
{
    // Two exception types count as a failure: that of the PKCS#11 wrapper and that of Botan.
    // Others, such as std::bad_alloc, pass through to the caller. The step's return value is
    // dropped, so a step has to throw to report a failure.
    try {
        step();
        return true;
    } catch (const nx::pkcs11::Error& error) {
        logger.LogError() << error_text + error.what();
    } catch (const Botan::Exception& error) {
        logger.LogError() << error_text + error.what();
    }
    return false;
}

} // namespace

MockTeeError ClientCertInitializer::set_client_cert_and_move_key(std::string client_cert, std::string temp_key_id,
                                                                 std::string key_id)
{
    // The lock is taken before the session is opened and, as locals are destroyed in reverse
    // order, released after the session object is gone. install and the deletion helpers below
    // take no lock themselves.
    Token_lock::Changing lock(token_lock());
    TEESession::TEESession tee(true);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key ==>";
    // All three conditions must hold for a deletion. With both texts empty but key_id "BASE", the
    // call goes on to the id check and ends as INVALID_KEY_ID.
    if (client_cert.empty() && temp_key_id.empty() && key_id == "QVN") {
        m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key Delete QVN certificate and keys";
        if (!tee.opened) {
            return MockTeeError::CRYPTO_OP_ERROR;
        }
        return deleteQVNCertificateAndKeys(tee);
    }
    // The ids are checked before the session, so a wrong pair gives INVALID_KEY_ID even when the
    // session did not open.
    if (temp_key_id != "QVN_CSR" || key_id != "QVN") {
        return MockTeeError::INVALID_KEY_ID;
    }
    if (!tee.opened) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    const MockTeeError result = install(tee, client_cert, key_id);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key: <==";
    return result;
}

// Builds the chain object beside the temporary keys, collects the permanent objects, exchanges the
// two sets in one call, then deletes the temporary set. No permanent object is touched before that
// call, so the earlier error returns leave the installed pair and chain in place. The session must
// be open: it is dereferenced at once.
MockTeeError ClientCertInitializer::install(TEESession::TEESession& tee, const std::string& client_cert,
                                            const std::string& key_id)
{
    auto& session = *tee.session;
    // The encoded certificates are laid end to end without a separator, in the order
    // getCertificates returns them: two of 500 and 700 bytes give a value of 1200.
    std::vector<std::uint8_t> chain_value;
    for (const auto& certificate : getCertificates(session, client_cert)) {
        const auto der = certificate.BER_encode();
        chain_value.insert(chain_value.end(), der.begin(), der.end());
    }
    token::TrustStoreGroupCertificateChainProperties properties(std::move(chain_value));
    properties.add_text(token::CKA_TEE_GROUP, key_id);
    properties.add_bool(CKA_TOKEN, true);
    properties.set_label("10_102");
    properties.add(CKA_ID, {102, 0, 0, 0});
    // The chain starts as non-permanent under the owner "CCI_CLIENT", the same marks by which
    // deleteOldTemporaryKeys selects left-over keys.
    properties.add_bool(token::CKA_TEE_PERMANENT, false);
    properties.add_text(token::CKA_TEE_OWNER, "CCI_CLIENT");

    // The order matters: public key, private key, then chain. deleteSessionCertificateAndKeys
    // takes position 0 as the public key and position 1 as the private one. A missing key would
    // shift the positions, but the check for both keys below returns before the list is used for
    // that.
    std::vector<unsigned long> new_objects;
    const CK_OBJECT_HANDLE temporary_public = getQVNPublicKeyHandle(session, false);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key TEMPorary PUBLIC key Handle = " +
                               std::to_string(temporary_public);
    if (temporary_public != CK_INVALID_HANDLE) {
        new_objects.push_back(temporary_public);
    }
    const CK_OBJECT_HANDLE temporary_private = getQVNPrivateKeyHandle(session, false);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key TEMPorary PRIVATE key Handle = " +
                               std::to_string(temporary_private);
    if (temporary_private != CK_INVALID_HANDLE) {
        new_objects.push_back(temporary_private);
    }
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key addHandleSize = " +
                               handles_text(new_objects);
    for (auto handle : new_objects) {
        m_logger.LogDebug() << "Handles in addHandle = " + std::to_string(handle);
    }
    // The promotion replaces the permanent key pair by what the list holds:
    // without both temporary keys it would remove the permanent pair with
    // nothing in its place.
    if (temporary_public == CK_INVALID_HANDLE || temporary_private == CK_INVALID_HANDLE) {
        m_logger.LogError() << "ClientCertInitializer::set_client_cert_and_move_key no temporary key pair";
        return MockTeeError::CRYPTO_OP_ERROR;
    }

    std::unique_ptr<token::PKCS11_TSG_CertficateChain> chain;
    // On failure the pointer stays null and the call ends before the promotion and the clean-up,
    // so the temporary keys remain in the token and a later call can find them again.
    if (!attempt(m_logger, "Exception thrown : ",
                 [&] { chain = std::make_unique<token::PKCS11_TSG_CertficateChain>(session, properties); })) {
        return MockTeeError::OBJECT_CREATE_ERROR;
    }
    new_objects.push_back(chain->handle());
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key after push addHandleSize = " +
                               handles_text(new_objects);
    for (auto handle : new_objects) {
        m_logger.LogDebug() << "Handles in addHandle after push = " + std::to_string(handle);
    }
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key chain handle = " +
                               std::to_string(chain->handle());

    // Holds zero to three handles, as lookups that give 0 are left out. A first installation, with
    // nothing permanent found, passes an empty list.
    std::vector<CK_OBJECT_HANDLE> old_objects;
    const CK_OBJECT_HANDLE permanent_public = getQVNPublicKeyHandle(session, true);
    if (permanent_public != CK_INVALID_HANDLE) {
        old_objects.push_back(permanent_public);
    }
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key PUBLIC key Handle = " +
                               std::to_string(permanent_public);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key Before getQVNPrivateKeyHandle";
    const CK_OBJECT_HANDLE permanent_private = getQVNPrivateKeyHandle(session, true);
    if (permanent_private != CK_INVALID_HANDLE) {
        old_objects.push_back(permanent_private);
    }
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key PRIVATE key Handle = " +
                               std::to_string(permanent_private);
    m_logger.LogDebug() << "ClientCertInitializer::set_client_cert_and_move_key After  getQVNPrivateKeyHandle";
    const CK_OBJECT_HANDLE permanent_chain = getQVNCertificateChainHandle(session, true);
    if (permanent_chain != CK_INVALID_HANDLE) {
        old_objects.push_back(permanent_chain);
    }

    // The result is kept rather than returned on the first error, because the clean-up has to run
    // after a failed promotion too.
    MockTeeError result = MockTeeError::OK;
    // This call reports by status code, so it is compared with CKR_OK instead of being judged by
    // an exception as the creation above is.
    if (token::setClientCertAndMoveKey(session, old_objects,
                                       std::vector<CK_OBJECT_HANDLE>(new_objects.begin(), new_objects.end())) !=
        CKR_OK) {
        m_logger.LogError() << "ClientCertInitializer::set_client_cert_and_move_key returned error";
        result = MockTeeError::CRYPTO_OP_ERROR;
    }
    // Runs whatever the promotion gave. After a failed promotion the temporary pair is deleted as
    // well, so another attempt needs a newly generated pair. After a successful one, a failed
    // deletion still turns the result into CRYPTO_OP_ERROR, although the permanent objects have
    // been replaced: an error here does not prove that the old chain is still installed.
    if (deleteSessionCertificateAndKeys(tee, new_objects, chain.get()) != MockTeeError::OK) {
        m_logger.LogError() << "ClientCertInitializer::deleteSessionCertificateAndKeys returned error";
        result = MockTeeError::CRYPTO_OP_ERROR;
    }
    return result;
}

// Deletes in the order public key, private key, chain and stops at the first failure, leaving the
// objects after it in the token. The caller's list is not changed, so its handles are stale
// afterwards.
MockTeeError ClientCertInitializer::deleteSessionCertificateAndKeys(TEESession::TEESession& tee,
                                                                   std::vector<unsigned long>& handles,
                                                                   const token::PKCS11_TSG_CertficateChain* chain) const
{
    auto& session = *tee.session;
    // The size test comes first and guards both index accesses, handles[0] here and handles[1]
    // below. From install the list has three entries; the chain's is not read, since the chain is
    // deleted through its own object.
    if (handles.size() < 2 ||
        !attempt(m_logger, "QVN public session key delete fail, Exception thrown : ",
                 [&] { token::destroy_ec_key(session, handles[0], CKO_PUBLIC_KEY); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    if (!attempt(m_logger, "QVN private session key delete fail, Exception thrown : ",
                 [&] { token::destroy_ec_key(session, handles[1], CKO_PRIVATE_KEY); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    // A null chain is an error, not something to skip, and it is noticed only after both keys have
    // been deleted.
    if (chain == nullptr || !attempt(m_logger, "QVN session certificate delete fail, Exception thrown : ",
                                     [&] { chain->destroy(); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    return MockTeeError::OK;
}

// Objects whose lookup gives 0 are skipped, so a call that finds nothing returns OK. This also
// lets a repeated call carry on after a partial failure: if the public key went but the private
// key's deletion failed, the next call starts with the private key.
MockTeeError ClientCertInitializer::deleteQVNCertificateAndKeys(TEESession::TEESession& tee) const
{
    auto& session = *tee.session;
    const CK_OBJECT_HANDLE public_key = getQVNPublicKeyHandle(session, true);
    if (public_key != CK_INVALID_HANDLE &&
        !attempt(m_logger, "QVN public key delete fail, Exception thrown : ",
                 [&] { token::destroy_ec_key(session, public_key, CKO_PUBLIC_KEY); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    const CK_OBJECT_HANDLE private_key = getQVNPrivateKeyHandle(session, true);
    if (private_key != CK_INVALID_HANDLE &&
        !attempt(m_logger, "QVN private key delete fail, Exception thrown : ",
                 [&] { token::destroy_ec_key(session, private_key, CKO_PRIVATE_KEY); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    const CK_OBJECT_HANDLE chain = getQVNCertificateChainHandle(session, true);
    if (chain == CK_INVALID_HANDLE) {
        return MockTeeError::OK;
    }
    // Built from a handle, the object stands for the chain already in the token, whereas install
    // builds one from properties to create a new chain.
    if (!attempt(m_logger, "QVN certificate delete fail, Exception thrown : ",
                 [&] { token::PKCS11_TSG_CertficateChain(session, chain).destroy(); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    return MockTeeError::OK;
}

// Clears what earlier, unfinished requests left behind. The first failed deletion ends the call,
// so later objects may remain.
MockTeeError ClientCertInitializer::deleteOldTemporaryKeys(nx::pkcs11::Session& session) const
{
    m_logger.LogDebug() << "ClientCertInitializer::deleteOldTemporaryKeys =>";
    // Pairs each key class with its own log text, so one loop serves both. Private keys go first:
    // if one cannot be deleted, the public keys are still there.
    const struct {
        CK_OBJECT_CLASS key_class;
        const char* error_text;
    } kinds[] = {{CKO_PRIVATE_KEY, "QVN temporary private key delete fail, Exception thrown : "},
                 {CKO_PUBLIC_KEY, "QVN temporary public key delete fail, Exception thrown : "}};
    for (const auto& kind : kinds) {
        token::Attributes templ;
        // The template must keep the non-permanent mark: group and owner alone would not say that
        // a key is temporary, and the loop below destroys whatever matches.
        templ.add_ulong(CKA_CLASS, kind.key_class)
            .add_text(token::CKA_TEE_GROUP, "QVN")
            .add_text(token::CKA_TEE_OWNER, "CCI_CLIENT")
            .add_bool(token::CKA_TEE_PERMANENT, false);
        // Goes through each match, not just the first, so two left-over private keys are both
        // deleted in one call.
        for (CK_OBJECT_HANDLE handle : token::find(session, templ)) {
            if (!attempt(m_logger, kind.error_text,
                         [&] { token::destroy_ec_key(session, handle, kind.key_class); })) {
                return MockTeeError::CRYPTO_OP_ERROR;
            }
        }
    }
    // The chain, unlike the keys, is looked up as a single handle; finding none is normal, as when
    // a request was made but no installation begun.
    const CK_OBJECT_HANDLE chain = getQVNCertificateChainHandle(session, false);
    if (chain != CK_INVALID_HANDLE &&
        !attempt(m_logger, "QVN temporary certificate delete fail, Exception thrown : ",
                 [&] { token::PKCS11_TSG_CertficateChain(session, chain).destroy(); })) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    m_logger.LogDebug() << "ClientCertInitializer::deleteOldTemporaryKeys return OK";
    return MockTeeError::OK;
}

} // namespace qzg::tee
