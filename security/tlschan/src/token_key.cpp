/*
 * Signs with an ECDSA key that a PKCS#11 token holds. create_signature_op gives Botan a
 * Token_signature, whose update hashes the message in this process and whose sign sends the
 * finished digest to the token. The key and the operation hold the session by weak pointer, so
 * neither keeps it alive, and signing after its end throws.
 */
#include "token_key.h"

#include <botan/exceptn.h>
#include <botan/hash.h>
#include <botan/pk_ops.h>

namespace nx::tls_manager_botan {
namespace {

// "EMSA1(SHA-256)" names the digest that the token signs.
std::string hash_of(const std::string& params)
{
    // For "EMSA1(SHA-256)" open is 5 and close is 13, so 7 characters from index 6 give "SHA-256".
    // A text without such a pair of brackets is taken whole as the hash name.
    const auto open = params.find('(');
    const auto close = params.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return params;
    }
    return params.substr(open + 1, close - open - 1);
}

class Token_signature final : public Botan::PK_Ops::Signature {
public:
    Token_signature(std::weak_ptr<nx::pkcs11::Session> session, CK_OBJECT_HANDLE object, const std::string& params,
                    std::size_t part_size)
        : m_session(std::move(session)), m_object(object),
          m_hash(Botan::HashFunction::create_or_throw(hash_of(params))), m_part_size(part_size)
    {}

    void update(const std::uint8_t message[], std::size_t length) override { m_hash->update(message, length); }

    Botan::secure_vector<std::uint8_t> sign(Botan::RandomNumberGenerator&) override
    {
        // The locked pointer keeps the session alive across both token calls, which belong
        // together: C_SignInit sets the key and mechanism that C_Sign then uses.
        auto session = m_session.lock();
        if (!session) {
            throw Botan::Invalid_State("The token session of the client key was given back");
        }
        // final also resets the hash, so the next update starts a new message.
        auto digest = m_hash->final();
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        auto* p11 = session->functions();
        nx::pkcs11::check("C_SignInit", p11->C_SignInit(session->handle(), &mechanism, m_object));
        // CKM_ECDSA returns r and s joined at equal width: parts of 32 bytes make 64. C_Sign reads
        // length as the room in the buffer and writes back the bytes used, hence the resize.
        CK_ULONG length = 2 * m_part_size;
        Botan::secure_vector<std::uint8_t> signature(length);
        nx::pkcs11::check("C_Sign",
                          p11->C_Sign(session->handle(), digest.data(), digest.size(), signature.data(), &length));
        signature.resize(length);
        return signature;
    }

    std::size_t signature_length() const override { return 2 * m_part_size; }

private:
    std::weak_ptr<nx::pkcs11::Session> m_session;
    CK_OBJECT_HANDLE m_object;
    std::unique_ptr<Botan::HashFunction> m_hash;
    std::size_t m_part_size;
};

} // namespace

Token_ecdsa_key::Token_ecdsa_key(const Botan::ECDSA_PublicKey& public_key, std::weak_ptr<nx::pkcs11::Session> session,
                                 CK_OBJECT_HANDLE object)
    // EC_PublicKey is a virtual base: this class, as the most derived one,
    // constructs it.
    : Botan::EC_PublicKey(public_key.domain(), public_key.public_point()), Botan::ECDSA_PublicKey(
                                                                               public_key.domain(),
                                                                               public_key.public_point()),
      m_session(std::move(session)), m_object(object)
{}

Botan::secure_vector<std::uint8_t> Token_ecdsa_key::private_key_bits() const
{
    throw Botan::Not_Implemented("The client key stays in the token");
}

std::unique_ptr<Botan::PK_Ops::Signature>
Token_ecdsa_key::create_signature_op(Botan::RandomNumberGenerator&, const std::string& params, const std::string&) const
{
    return std::make_unique<Token_signature>(m_session, m_object, params, message_part_size());
}

} // namespace nx::tls_manager_botan
