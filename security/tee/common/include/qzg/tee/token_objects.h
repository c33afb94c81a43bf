#pragma once

// What the TEE's token offers beyond standard PKCS#11, in terms of our
// PKCS#11 layer: the vendor attributes that mark client and trust-store
// objects, certificate chain objects, the promotion of temporary client
// objects, and the trust-store groups (one chain object per group).

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <botan/x509cert.h>

#include "nx/pkcs11/pkcs11.h"
#include "nx/pkcs11/tee_layout.h"

namespace qzg::tee::token {

constexpr CK_ATTRIBUTE_TYPE CKA_TEE_GROUP = nx::pkcs11::tee::attribute_group;
constexpr CK_ATTRIBUTE_TYPE CKA_TEE_OWNER = nx::pkcs11::tee::attribute_owner;
constexpr CK_ATTRIBUTE_TYPE CKA_TEE_PERMANENT = nx::pkcs11::tee::attribute_permanent;

// The five label bytes: the type, then the index least significant first.
std::vector<std::uint8_t> label_bytes(std::uint8_t type, std::uint32_t index);

// A template that owns its values.
class Attributes {
public:
    Attributes& add(CK_ATTRIBUTE_TYPE type, std::vector<std::uint8_t> value);
    Attributes& add_text(CK_ATTRIBUTE_TYPE type, const std::string& text);
    Attributes& add_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    Attributes& add_bool(CK_ATTRIBUTE_TYPE type, bool value);
    std::vector<CK_ATTRIBUTE>& get() { return m_attributes; }

private:
    std::deque<std::vector<std::uint8_t>> m_values;
    std::vector<CK_ATTRIBUTE> m_attributes;
};

// The first `max` objects matching the template. Throws nx::pkcs11::Error.
std::vector<CK_OBJECT_HANDLE> find(nx::pkcs11::Session& session, Attributes& templ, CK_ULONG max = 100);

// Destroys one object. Throws nx::pkcs11::Error.
void destroy(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object);

// Opens `object` as an EC key of `key_class` (its class and key type are
// read from the token) and destroys it. Throws nx::pkcs11::Error when it is
// no such key or cannot be destroyed.
void destroy_ec_key(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object, CK_OBJECT_CLASS key_class);

// Properties of a chain object: a certificate object whose value is the DER
// certificates back to back.
class TrustStoreGroupCertificateChainProperties : public Attributes {
public:
    explicit TrustStoreGroupCertificateChainProperties(std::vector<std::uint8_t> chain);
    void set_label(const std::string& label);
};

class PKCS11_TSG_CertficateChain {
public:
    // Creates the object in the token. Throws nx::pkcs11::Error.
    PKCS11_TSG_CertficateChain(nx::pkcs11::Session& session, TrustStoreGroupCertificateChainProperties& properties);
    // Opens an existing certificate object. Throws nx::pkcs11::Error when
    // `object` is none.
    PKCS11_TSG_CertficateChain(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object);

    CK_OBJECT_HANDLE handle() const { return m_handle; }
    // The certificates of the value in stored order. Throws
    // Botan::Exception when the value does not decode.
    std::vector<Botan::X509_Certificate> getx509CertificateChain() const;
    void destroy() const;

private:
    nx::pkcs11::Session& m_session;
    CK_OBJECT_HANDLE m_handle = CK_INVALID_HANDLE;
};

// The token's promotion: permanent copies of `new_objects` take the place of
// `old_objects`. All or nothing: when a copy fails, the copies made are
// removed and the old objects stay. CKR_OK or the failed call's value.
CK_RV setClientCertAndMoveKey(nx::pkcs11::Session& session, const std::vector<CK_OBJECT_HANDLE>& old_objects,
                              const std::vector<CK_OBJECT_HANDLE>& new_objects);

// The root certificates of one trust-store group. A group is read whoever
// stored it; it is written under `owner`.
class PKCS11_TrustStoreGroup_Store {
public:
    PKCS11_TrustStoreGroup_Store(nx::pkcs11::Session& session, const std::string& group, const std::string& owner);

    // Throws nx::pkcs11::Error or Botan::Exception.
    std::vector<Botan::X509_Certificate> GetRootCertBundle(nx::pkcs11::Session& session) const;
    // Replaces the group's chain: the new chain object is made before the
    // old one goes, so a failure keeps what was there. `flag` is kept for
    // the callers' sake and has no further meaning here.
    CK_RV StoreCertificateChain(nx::pkcs11::Session& session, const std::vector<Botan::X509_Certificate>& chain,
                                std::uint32_t flag);

private:
    std::vector<CK_OBJECT_HANDLE> group_objects(nx::pkcs11::Session& session) const;

    std::string m_group;
    std::string m_owner;
};

// Removes every trust-store group stored under `owner`.
CK_RV remove_all_truststores(nx::pkcs11::Session& session, const std::string& owner);

} // namespace qzg::tee::token
