/*
 * Wraps a PKCS #11 provider's C calls in C++ objects, turning return codes into exceptions that
 * carry both the failed call and its code. A session opens on construction and closes on
 * destruction, and holds a share of its module for that whole time. Searches yield object handles,
 * which are then used to read attributes. Private objects show up in a search only after the user
 * login.
 */
#include <cstdio>

#include "nx/pkcs11/pkcs11.h"

namespace nx::pkcs11 {

// Codes without a case here come out as lower-case hex, so 0x30 unlisted would read "0x30". The
// buffer of 32 holds the longest result: "0x", 16 digits and the terminating zero make 19.
std::string rv_name(CK_RV rv)
{
    switch (rv) {
    case CKR_OK:
        return "CKR_OK";
    case CKR_GENERAL_ERROR:
        return "CKR_GENERAL_ERROR";
    case CKR_ARGUMENTS_BAD:
        return "CKR_ARGUMENTS_BAD";
    case CKR_ATTRIBUTE_SENSITIVE:
        return "CKR_ATTRIBUTE_SENSITIVE";
    case CKR_ATTRIBUTE_TYPE_INVALID:
        return "CKR_ATTRIBUTE_TYPE_INVALID";
    case CKR_DEVICE_ERROR:
        return "CKR_DEVICE_ERROR";
    case CKR_CRYPTOKI_NOT_INITIALIZED:
        return "CKR_CRYPTOKI_NOT_INITIALIZED";
    case CKR_PIN_INCORRECT:
        return "CKR_PIN_INCORRECT";
    case CKR_PIN_LEN_RANGE:
        return "CKR_PIN_LEN_RANGE";
    case CKR_SESSION_HANDLE_INVALID:
        return "CKR_SESSION_HANDLE_INVALID";
    case CKR_SLOT_ID_INVALID:
        return "CKR_SLOT_ID_INVALID";
    case CKR_TOKEN_NOT_PRESENT:
        return "CKR_TOKEN_NOT_PRESENT";
    case CKR_TOKEN_NOT_RECOGNIZED:
        return "CKR_TOKEN_NOT_RECOGNIZED";
    case CKR_USER_NOT_LOGGED_IN:
        return "CKR_USER_NOT_LOGGED_IN";
    case CKR_USER_PIN_NOT_INITIALIZED:
        return "CKR_USER_PIN_NOT_INITIALIZED";
    case CKR_USER_ALREADY_LOGGED_IN:
        return "CKR_USER_ALREADY_LOGGED_IN";
    case CKR_TEMPLATE_INCOMPLETE:
        return "CKR_TEMPLATE_INCOMPLETE";
    case CKR_TEMPLATE_INCONSISTENT:
        return "CKR_TEMPLATE_INCONSISTENT";
    default:
        break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
    return text;
}

Error::Error(const std::string& call, CK_RV rv) : std::runtime_error(call + " failed: " + rv_name(rv)), m_rv(rv) {}

void check(const char* call, CK_RV rv)
{
    if (rv != CKR_OK) {
        throw Error(call, rv);
    }
}

// If the open fails, the constructor throws and the destructor does not run, but the module share
// already taken is released with the member. The read-write flag is what lets create() store
// objects on the token itself; PKCS #11 requires the serial flag on every open.
Session::Session(std::shared_ptr<Module> module, CK_SLOT_ID slot) : m_module(std::move(module))
{
    check("C_OpenSession",
          functions()->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_handle));
}

// The body runs before the members go, so the provider is still held by m_module while the session
// closes. The result is ignored because a destructor must not throw.
Session::~Session()
{
    if (m_handle != CK_INVALID_HANDLE) {
        functions()->C_CloseSession(m_handle);
    }
}

void Session::login_user(std::span<const std::uint8_t> pin)
{
    const CK_RV rv = functions()->C_Login(m_handle, CKU_USER, const_cast<CK_UTF8CHAR*>(pin.data()),
                                          static_cast<CK_ULONG>(pin.size()));
    // PKCS #11 keeps the login state per application and token, not per session, so a second
    // session finds the user already logged in. That counts as success.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        throw Error("C_Login", rv);
    }
}

// Handles are fetched in batches of 16 until a call returns none: 20 matches take three calls,
// giving 16, 4 and 0.
std::vector<CK_OBJECT_HANDLE> Session::find(std::span<CK_ATTRIBUTE> templ) const
{
    check("C_FindObjectsInit", functions()->C_FindObjectsInit(m_handle, templ.data(), templ.size()));
    std::vector<CK_OBJECT_HANDLE> result;
    CK_RV rv = CKR_OK;
    for (;;) {
        CK_OBJECT_HANDLE batch[16];
        CK_ULONG count = 0;
        rv = functions()->C_FindObjects(m_handle, batch, 16, &count);
        if (rv != CKR_OK || count == 0) {
            break;
        }
        result.insert(result.end(), batch, batch + count);
    }
    // The search is ended before rv is checked. Throwing first would leave it active, and the next
    // C_FindObjectsInit on this session would be refused.
    functions()->C_FindObjectsFinal(m_handle);
    check("C_FindObjects", rv);
    return result;
}

// Asks twice: a null pValue makes the provider report only the length, then the second call fills
// a buffer of that size. An attribute that is sensitive or that the object lacks gives nullopt,
// while other errors throw.
std::optional<std::vector<std::uint8_t>> Session::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const
{
    CK_ATTRIBUTE query{type, nullptr, 0};
    CK_RV rv = functions()->C_GetAttributeValue(m_handle, object, &query, 1);
    if (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
        query.ulValueLen == static_cast<CK_ULONG>(-1)) {
        return std::nullopt;
    }
    check("C_GetAttributeValue", rv);
    std::vector<std::uint8_t> value(query.ulValueLen);
    query.pValue = value.data();
    check("C_GetAttributeValue", functions()->C_GetAttributeValue(m_handle, object, &query, 1));
    // The second call may report fewer bytes than the first announced, so the value is cut to what
    // was written.
    value.resize(query.ulValueLen);
    return value;
}

CK_OBJECT_HANDLE Session::create(std::span<CK_ATTRIBUTE> templ)
{
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    check("C_CreateObject", functions()->C_CreateObject(m_handle, templ.data(), templ.size(), &object));
    return object;
}

} // namespace nx::pkcs11
