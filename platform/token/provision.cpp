// Puts what the control unit's TEE token would hold into a stand-in token:
//   nx_token_provision <module> init <label> <pin-file>
//   nx_token_provision <module> psk <label> <pin-file> <key-id> <hex value>
//   nx_token_provision <module> trust <label> <pin-file> <group> <PEM certificates>
//   nx_token_provision <module> cert <label> <pin-file> <group> <PEM certificates>
//   nx_token_provision <module> key <label> <pin-file> <group> <PEM PKCS#8 EC key>
// Certificates and keys belong to a group (a trust store or a client's
// certificate set) and are laid out as the TEE's certificate and trust-store
// libraries store them (nx/pkcs11/tee_layout.h); the module must therefore
// be the TEE token stand-in, which keeps the vendor attributes.
// The PIN file holds the user PIN, 8 decimal digits; the token receives it
// in the form every component logs in with: the digits and one zero byte.
// It also serves as the security officer's PIN of the stand-in.
// Test equipment only: nothing of it ships.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <botan/data_src.h>
#include <botan/ecdsa.h>
#include <botan/pkcs8.h>
#include <botan/x509cert.h>
#include <p11-kit/pkcs11.h>

#include "nx/pkcs11/tee_layout.h"

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(const char* call, CK_RV rv)
{
    if (rv != CKR_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed: 0x%lx", call, static_cast<unsigned long>(rv));
        throw Failure(text);
    }
}

CK_FUNCTION_LIST* load(const std::string& path)
{
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        throw Failure("cannot load " + path);
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (get == nullptr) {
        throw Failure(path + " is no PKCS #11 library");
    }
    CK_FUNCTION_LIST* functions = nullptr;
    check("C_GetFunctionList", get(&functions));
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.flags = CKF_OS_LOCKING_OK;
    check("C_Initialize", functions->C_Initialize(&arguments));
    return functions;
}

std::vector<CK_UTF8CHAR> read_pin(const std::string& path)
{
    std::ifstream file(path);
    std::string digits;
    file >> digits;
    if (digits.size() != 8 || digits.find_first_not_of("0123456789") != std::string::npos) {
        throw Failure("the PIN file must hold 8 decimal digits");
    }
    std::vector<CK_UTF8CHAR> pin(digits.begin(), digits.end());
    pin.push_back(0);
    return pin;
}

std::vector<CK_BYTE> from_hex(const std::string& text)
{
    if (text.size() % 2 != 0 || text.empty()) {
        throw Failure("bad hex value");
    }
    std::vector<CK_BYTE> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<CK_BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string label_of(const CK_TOKEN_INFO& info)
{
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

// The first token that is (or is not) initialised and, if given, has that label.
CK_SLOT_ID find_slot(CK_FUNCTION_LIST* p11, bool initialised, const std::string& label)
{
    CK_ULONG count = 0;
    check("C_GetSlotList", p11->C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    check("C_GetSlotList", p11->C_GetSlotList(CK_TRUE, slots.data(), &count));
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        check("C_GetTokenInfo", p11->C_GetTokenInfo(slots[i], &info));
        const bool is_initialised = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
        if (is_initialised == initialised && (!initialised || label_of(info) == label)) {
            return slots[i];
        }
    }
    throw Failure(initialised ? "no token labelled " + label : "no blank token left");
}

void init_token(CK_FUNCTION_LIST* p11, const std::string& label, std::vector<CK_UTF8CHAR> pin)
{
    CK_UTF8CHAR padded[32];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
    check("C_InitToken", p11->C_InitToken(find_slot(p11, false, label), pin.data(), pin.size(), padded));
    // The provider may number the slot anew once its token is initialised.
    CK_SESSION_HANDLE session = 0;
    check("C_OpenSession",
          p11->C_OpenSession(find_slot(p11, true, label), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                             &session));
    check("C_Login", p11->C_Login(session, CKU_SO, pin.data(), pin.size()));
    // The user PIN is set the way the TEE's tooling does: a first PIN from the
    // security officer, then C_SetPIN by the user.
    std::vector<CK_UTF8CHAR> first(pin.begin(), pin.end() - 1);
    check("C_InitPIN", p11->C_InitPIN(session, first.data(), first.size()));
    check("C_Logout", p11->C_Logout(session));
    check("C_Login", p11->C_Login(session, CKU_USER, first.data(), first.size()));
    check("C_SetPIN", p11->C_SetPIN(session, first.data(), first.size(), pin.data(), pin.size()));
    p11->C_Logout(session);
    p11->C_CloseSession(session);
}

CK_SESSION_HANDLE user_session(CK_FUNCTION_LIST* p11, const std::string& label, std::vector<CK_UTF8CHAR>& pin)
{
    CK_SESSION_HANDLE session = 0;
    check("C_OpenSession",
          p11->C_OpenSession(find_slot(p11, true, label), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                             &session));
    check("C_Login", p11->C_Login(session, CKU_USER, pin.data(), pin.size()));
    return session;
}

void store_psk(CK_FUNCTION_LIST* p11, const std::string& label, std::vector<CK_UTF8CHAR> pin, unsigned long key_id,
               std::vector<CK_BYTE> value)
{
    if (key_id > 0xFFFF) {
        throw Failure("key ids are 16-bit numbers");
    }
    const CK_SESSION_HANDLE session = user_session(p11, label, pin);
    // Found by its key reference: 0x01 and the key id, 4 bytes little-endian.
    // A private object: only a session logged in with the user PIN sees it.
    CK_BYTE reference[5] = {0x01, static_cast<CK_BYTE>(key_id & 0xFF), static_cast<CK_BYTE>(key_id >> 8), 0, 0};
    CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
    CK_KEY_TYPE key_type = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &object_class, sizeof object_class},
        {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &no, sizeof no},
        {CKA_EXTRACTABLE, &yes, sizeof yes},
        {CKA_ID, reference, sizeof reference},
        {CKA_VALUE, value.data(), value.size()},
    };
    CK_OBJECT_HANDLE object = 0;
    check("C_CreateObject", p11->C_CreateObject(session, templ, std::size(templ), &object));
    p11->C_Logout(session);
    p11->C_CloseSession(session);
}

// Every certificate of a PEM file (or the one of a DER file), in the order
// given.
std::vector<CK_BYTE> certificates_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    std::vector<CK_BYTE> value;
    const auto append = [&](const Botan::X509_Certificate& certificate) {
        const auto der = certificate.BER_encode();
        value.insert(value.end(), der.begin(), der.end());
    };
    if (text.find(begin) == std::string::npos) {
        append(Botan::X509_Certificate(path));
    }
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) {
            throw Failure(path + " has a certificate cut short");
        }
        Botan::DataSource_Memory block(text.substr(at, stop + end.size() - at));
        append(Botan::X509_Certificate(block));
        at = stop + end.size();
    }
    return value;
}

// A chain object as the TEE's libraries make it: one value of DER
// certificates. Trust stores carry the trust-store label, a client's
// certificate set the permanent flag of an installed chain.
void store_certificates(CK_FUNCTION_LIST* p11, const std::string& label, std::vector<CK_UTF8CHAR> pin,
                        std::string group, const std::string& path, bool trust_store)
{
    auto value = certificates_of(path);
    const CK_SESSION_HANDLE session = user_session(p11, label, pin);
    CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    std::string store_label = nx::pkcs11::tee::trust_store_label;
    std::vector<CK_ATTRIBUTE> templ = {
        {CKA_CLASS, &object_class, sizeof object_class},
        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &no, sizeof no},
        {CKA_SUBJECT, nullptr, 0},
        {CKA_VALUE, value.data(), value.size()},
        {nx::pkcs11::tee::attribute_group, group.data(), group.size()},
    };
    if (trust_store) {
        templ.push_back({CKA_LABEL, store_label.data(), store_label.size()});
    } else {
        templ.push_back({nx::pkcs11::tee::attribute_permanent, &yes, sizeof yes});
    }
    CK_OBJECT_HANDLE object = 0;
    check("C_CreateObject", p11->C_CreateObject(session, templ.data(), templ.size(), &object));
    p11->C_Logout(session);
    p11->C_CloseSession(session);
}

void store_key(CK_FUNCTION_LIST* p11, const std::string& label, std::vector<CK_UTF8CHAR> pin, std::string group,
               const std::string& path)
{
    Botan::DataSource_Stream source(path);
    const auto key = Botan::PKCS8::load_key(source);
    const auto* ecdsa = dynamic_cast<const Botan::ECDSA_PrivateKey*>(key.get());
    if (ecdsa == nullptr) {
        throw Failure(path + " holds no ECDSA key");
    }
    auto params = ecdsa->domain().DER_encode(Botan::EC_DOMPAR_ENC_OID);
    auto value = Botan::BigInt::encode_1363(ecdsa->private_value(), ecdsa->domain().get_order_bytes());
    const CK_SESSION_HANDLE session = user_session(p11, label, pin);
    CK_OBJECT_CLASS object_class = CKO_PRIVATE_KEY;
    CK_KEY_TYPE key_type = CKK_EC;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE templ[] = {
        {CKA_CLASS, &object_class, sizeof object_class},
        {CKA_KEY_TYPE, &key_type, sizeof key_type},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},
        {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_SIGN, &yes, sizeof yes},
        {nx::pkcs11::tee::attribute_group, group.data(), group.size()},
        {nx::pkcs11::tee::attribute_permanent, &yes, sizeof yes},
        {CKA_EC_PARAMS, params.data(), params.size()},
        {CKA_VALUE, value.data(), value.size()},
    };
    CK_OBJECT_HANDLE object = 0;
    check("C_CreateObject", p11->C_CreateObject(session, templ, std::size(templ), &object));
    p11->C_Logout(session);
    p11->C_CloseSession(session);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: nx_token_provision <module> init <label> <pin-file>\n"
                 "       nx_token_provision <module> psk <label> <pin-file> <key-id> <hex value>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4) {
        return usage();
    }
    try {
        const std::string& command = args[1];
        if (command == "init" && args.size() == 4) {
            init_token(load(args[0]), args[2], read_pin(args[3]));
        } else if (command == "psk" && args.size() == 6) {
            store_psk(load(args[0]), args[2], read_pin(args[3]), std::stoul(args[4]), from_hex(args[5]));
        } else if (command == "trust" && args.size() == 6) {
            store_certificates(load(args[0]), args[2], read_pin(args[3]), args[4], args[5], true);
        } else if (command == "cert" && args.size() == 6) {
            store_certificates(load(args[0]), args[2], read_pin(args[3]), args[4], args[5], false);
        } else if (command == "key" && args.size() == 6) {
            store_key(load(args[0]), args[2], read_pin(args[3]), args[4], args[5]);
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nx_token_provision: %s\n", error.what());
        return 1;
    }
    return 0;
}
