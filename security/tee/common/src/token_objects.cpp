/*
 * Builds attribute templates, finds and destroys token objects, and on top of these keeps
 * certificate chains and trust-store groups on the token. Helpers report failure by throwing,
 * while the operations that return a CK_RV either catch the PKCS#11 error and convert it or call
 * the token functions directly. Replacements follow one order throughout: the new objects are
 * created first and the old ones destroyed afterwards. A group is a certificate object found by
 * its label and group attribute, and its value is read back through the chain class.
 */
#include "qzg/tee/token_objects.h"

#include <botan/data_src.h>

namespace qzg::tee::token {
namespace {

// Trust-store groups are chain objects under this label.
// Never destroyed: a late worker of the trust-store library may still use
// it while exit() destroys the statics.
const std::string& group_label = *new const std::string(nx::pkcs11::tee::trust_store_label);

// An error that carries CKR_OK would look like success to a caller that gets only the return
// value, so it becomes CKR_GENERAL_ERROR.
CK_RV rv_of(const nx::pkcs11::Error& error) { return error.rv() == CKR_OK ? CKR_GENERAL_ERROR : error.rv(); }

CK_ULONG ulong_attribute(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    CK_ULONG value = 0;
    CK_ATTRIBUTE query{type, &value, sizeof value};
    nx::pkcs11::check("C_GetAttributeValue", session.functions()->C_GetAttributeValue(session.handle(), object, &query, 1));
    return value;
}

} // namespace

// The shifts fix the byte order whatever the machine's own is: type 1 with index 0x01020304 gives
// 1, 4, 3, 2, 1.
std::vector<std::uint8_t> label_bytes(std::uint8_t type, std::uint32_t index)
{
    return {type, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
            static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
}

Attributes& Attributes::add(CK_ATTRIBUTE_TYPE type, std::vector<std::uint8_t> value)
{
    auto& stored = m_values.emplace_back(std::move(value));
    // The attribute holds a bare pointer into the stored value, so the template is usable only
    // while this object lives. Growing the deque does not move the values already in it.
    m_attributes.push_back(CK_ATTRIBUTE{type, stored.data(), static_cast<CK_ULONG>(stored.size())});
    return *this;
}

Attributes& Attributes::add_text(CK_ATTRIBUTE_TYPE type, const std::string& text)
{
    return add(type, std::vector<std::uint8_t>(text.begin(), text.end()));
}

Attributes& Attributes::add_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value)
{
    // PKCS#11 takes a CK_ULONG as it lies in memory, so its native size and byte order are copied
    // unchanged.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    return add(type, std::vector<std::uint8_t>(bytes, bytes + sizeof value));
}

Attributes& Attributes::add_bool(CK_ATTRIBUTE_TYPE type, bool value)
{
    return add(type, std::vector<std::uint8_t>{static_cast<std::uint8_t>(value ? CK_TRUE : CK_FALSE)});
}

std::vector<CK_OBJECT_HANDLE> find(nx::pkcs11::Session& session, Attributes& templ, CK_ULONG max)
{
    auto* functions = session.functions();
    auto& attributes = templ.get();
    nx::pkcs11::check("C_FindObjectsInit",
                      functions->C_FindObjectsInit(session.handle(), attributes.data(), attributes.size()));
    // At most `max` handles come back and further matches are not signalled. A caller that needs
    // them all has to search again, as remove_all_truststores does.
    std::vector<CK_OBJECT_HANDLE> found(max);
    CK_ULONG count = 0;
    const CK_RV rv = functions->C_FindObjects(session.handle(), found.data(), max, &count);
    // A session can have one search active at a time. It is ended before either result is checked,
    // because a throw in between would leave it open and make the next C_FindObjectsInit fail.
    const CK_RV final_rv = functions->C_FindObjectsFinal(session.handle());
    nx::pkcs11::check("C_FindObjects", rv);
    nx::pkcs11::check("C_FindObjectsFinal", final_rv);
    found.resize(count);
    return found;
}

void destroy(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object)
{
    nx::pkcs11::check("C_DestroyObject", session.functions()->C_DestroyObject(session.handle(), object));
}

void destroy_ec_key(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS key_class)
{
    // The class is compared first, so the key type is asked only of an object of the wanted class;
    // a certificate, for one, has no such attribute.
    if (ulong_attribute(session, object, CKA_CLASS) != key_class ||
        ulong_attribute(session, object, CKA_KEY_TYPE) != CKK_EC) {
        throw nx::pkcs11::Error("Object " + std::to_string(object) + " is not the EC key sought");
    }
    destroy(session, object);
}

TrustStoreGroupCertificateChainProperties::TrustStoreGroupCertificateChainProperties(std::vector<std::uint8_t> chain)
{
    add_ulong(CKA_CLASS, CKO_CERTIFICATE);
    add_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    add_bool(CKA_PRIVATE, false);
    // The standard requires a subject for an X.509 certificate object, and an empty one is
    // allowed. CKA_TOKEN is not set here: without it the object lasts only as long as the session,
    // so the caller adds it for a stored chain.
    add(CKA_SUBJECT, {});
    add(CKA_VALUE, std::move(chain));
}

void TrustStoreGroupCertificateChainProperties::set_label(const std::string& label) { add_text(CKA_LABEL, label); }

PKCS11_TSG_CertficateChain::PKCS11_TSG_CertficateChain(nx::pkcs11::Session& session,
                                                       TrustStoreGroupCertificateChainProperties& properties)
    : m_session(session), m_handle(session.create(properties.get()))
{
}

// Only a reference to the session is kept, so the session must outlive this object.
PKCS11_TSG_CertficateChain::PKCS11_TSG_CertficateChain(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object)
    : m_session(session), m_handle(object)
{
    if (ulong_attribute(session, object, CKA_CLASS) != CKO_CERTIFICATE) {
        throw nx::pkcs11::Error("Object " + std::to_string(object) + " is no certificate chain");
    }
}

std::vector<Botan::X509_Certificate> PKCS11_TSG_CertficateChain::getx509CertificateChain() const
{
    const auto value = m_session.attribute(m_handle, CKA_VALUE);
    if (!value) {
        throw nx::pkcs11::Error("The certificate chain has no value");
    }
    std::vector<Botan::X509_Certificate> chain;
    Botan::DataSource_Memory source(*value);
    // Each certificate takes its own DER bytes from the source and the next starts where it ended.
    // An empty value gives an empty chain, and one undecodable certificate makes the whole read
    // throw.
    while (!source.end_of_data()) {
        chain.emplace_back(source);
    }
    return chain;
}

void PKCS11_TSG_CertficateChain::destroy() const { token::destroy(m_session, m_handle); }

CK_RV setClientCertAndMoveKey(nx::pkcs11::Session& session, const std::vector<CK_OBJECT_HANDLE>& old_objects,
                              const std::vector<CK_OBJECT_HANDLE>& new_objects)
{
    auto* functions = session.functions();
    std::vector<CK_OBJECT_HANDLE> copies;
    for (CK_OBJECT_HANDLE object : new_objects) {
        Attributes permanent;
        // The copy template lists just what differs from the source object; the token carries over
        // the other attributes.
        permanent.add_bool(CKA_TEE_PERMANENT, true);
        CK_OBJECT_HANDLE copy = CK_INVALID_HANDLE;
        auto& attributes = permanent.get();
        const CK_RV rv =
            functions->C_CopyObject(session.handle(), object, attributes.data(), attributes.size(), &copy);
        if (rv != CKR_OK) {
            // Nothing old has been destroyed yet, so removing the copies made so far leaves the
            // old objects in use. The caller gets the value of the failed copy, not of this
            // clean-up.
            for (CK_OBJECT_HANDLE made : copies) {
                functions->C_DestroyObject(session.handle(), made);
            }
            return rv;
        }
        copies.push_back(copy);
    }
    CK_RV result = CKR_OK;
    // Reached only when every copy exists. A failure does not stop the loop, and the first one is
    // returned: if the first of two old objects cannot be destroyed, the second is still tried.
    for (CK_OBJECT_HANDLE object : old_objects) {
        const CK_RV rv = functions->C_DestroyObject(session.handle(), object);
        if (rv != CKR_OK && result == CKR_OK) {
            result = rv;
        }
    }
    return result;
}

// The session is not kept; each method works on the one passed to it.
PKCS11_TrustStoreGroup_Store::PKCS11_TrustStoreGroup_Store(nx::pkcs11::Session&, const std::string& group,
                                                           const std::string& owner)
    : m_group(group), m_owner(owner)
{
}

std::vector<CK_OBJECT_HANDLE> PKCS11_TrustStoreGroup_Store::group_objects(nx::pkcs11::Session& session) const
{
    Attributes templ;
    // The owner is left out of the template on purpose of reading: a group stored under another
    // owner matches too, and is therefore also replaced by StoreCertificateChain.
    templ.add_ulong(CKA_CLASS, CKO_CERTIFICATE).add_text(CKA_LABEL, group_label).add_text(CKA_TEE_GROUP, m_group);
    return find(session, templ);
}

std::vector<Botan::X509_Certificate> PKCS11_TrustStoreGroup_Store::GetRootCertBundle(nx::pkcs11::Session& session) const
{
    const auto objects = group_objects(session);
    // A group that was not stored gives an empty bundle, not an error.
    if (objects.empty()) {
        return {};
    }
    return PKCS11_TSG_CertficateChain(session, objects.front()).getx509CertificateChain();
}

CK_RV PKCS11_TrustStoreGroup_Store::StoreCertificateChain(nx::pkcs11::Session& session,
                                                          const std::vector<Botan::X509_Certificate>& chain,
                                                          std::uint32_t)
{
    try {
        // Listed before the new object is created, since that one matches the same template and
        // would otherwise be destroyed along with the old ones.
        const auto earlier = group_objects(session);
        std::vector<std::uint8_t> value;
        for (const auto& certificate : chain) {
            const auto der = certificate.BER_encode();
            value.insert(value.end(), der.begin(), der.end());
        }
        TrustStoreGroupCertificateChainProperties properties(std::move(value));
        properties.set_label(group_label);
        properties.add_bool(CKA_TOKEN, true).add_text(CKA_TEE_GROUP, m_group).add_text(CKA_TEE_OWNER, m_owner);
        PKCS11_TSG_CertficateChain created(session, properties);
        for (CK_OBJECT_HANDLE object : earlier) {
            destroy(session, object);
        }
        return CKR_OK;
    } catch (const nx::pkcs11::Error& error) {
        return rv_of(error);
    }
}

CK_RV remove_all_truststores(nx::pkcs11::Session& session, const std::string& owner)
{
    try {
        Attributes templ;
        templ.add_ulong(CKA_CLASS, CKO_CERTIFICATE).add_text(CKA_LABEL, group_label).add_text(CKA_TEE_OWNER, owner);
        // One search returns at most 100 handles, so it is repeated until nothing matches: 250
        // groups go in rounds of 100, 100 and 50, and a fourth search finds none. A failed destroy
        // throws out of the loop, so the same object is not tried endlessly.
        for (;;) {
            const auto objects = find(session, templ);
            if (objects.empty()) {
                return CKR_OK;
            }
            for (CK_OBJECT_HANDLE object : objects) {
                destroy(session, object);
            }
        }
    } catch (const nx::pkcs11::Error& error) {
        return rv_of(error);
    }
}

} // namespace qzg::tee::token
