// A PKCS#11 provider that stands in for the TEE's token as the certificate
// and trust-store libraries see it: it forwards to the plain token stand-in
// (SoftHSM 2 behind platform/token's adapter) and adds what the TEE token has
// beyond standard PKCS#11: the three vendor attributes (group, owner,
// permanent flag), kept with the object's label, since SoftHSM refuses
// attributes it does not know.
//
// Stored label of an object made with vendor attributes:
//   "\x7fTEE" | len | label | len | group | len | owner | permanent | modifiable
// with one length byte before each text and permanent 0/1 (2: not set).
// CKA_MODIFIABLE is enforced here rather than in SoftHSM, so that the
// token's promotion can copy objects whose copies differ in the flag.
//
// Test hooks, read at every call:
//   NX_TEE_TOKEN_PROVIDER  the provider to forward to (default: the plain
//                          token stand-in this was built with)
//   NX_TEE_TOKEN_DELAY_MS  every C_OpenSession takes that long
//   NX_TEE_TOKEN_FAULT     comma-separated: copy_object (C_CopyObject fails),
//                          destroy_object (C_DestroyObject fails),
//                          create_object (C_CreateObject fails)
// Test equipment only: nothing of it ships.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <p11-kit/pkcs11.h>

#ifndef NX_TEE_TOKEN_FORWARD
#define NX_TEE_TOKEN_FORWARD "/usr/lib/softhsm/libsofthsm2.so"
#endif

namespace {

// Offsets from CKA_VENDOR_DEFINED, the start of the range PKCS#11 leaves to vendors, so they
// cannot collide with a standard attribute.
constexpr CK_ATTRIBUTE_TYPE attribute_group = CKA_VENDOR_DEFINED + 0x1002;
constexpr CK_ATTRIBUTE_TYPE attribute_owner = CKA_VENDOR_DEFINED + 0x1003;
constexpr CK_ATTRIBUTE_TYPE attribute_permanent = CKA_VENDOR_DEFINED + 0x1004;
constexpr char marker[] = "\x7fTEE";
// Leaves out the terminating zero of the literal, which is not part of the stored label.
constexpr std::size_t marker_size = 4;

// The real provider's function table. It stays null when loading failed, and C_GetFunctionList
// then hands out nothing, so the functions below can use it without a check.
CK_FUNCTION_LIST* g_forward = nullptr;
// The table given to callers. They keep a pointer to it, so it has to live as long as the process.
CK_FUNCTION_LIST g_functions;
std::once_flag g_once;

// Guards g_searches, which keeps for each session with an open search the handles not yet handed
// out. It is never held during a call to the provider.
std::mutex g_searches_mutex;
// Never destroyed: a late worker of the trust-store library may still end
// its search while exit() destroys the statics.
std::map<CK_SESSION_HANDLE, std::vector<CK_OBJECT_HANDLE>>& g_searches =
    *new std::map<CK_SESSION_HANDLE, std::vector<CK_OBJECT_HANDLE>>;

bool fault(const char* name)
{
    const char* list = std::getenv("NX_TEE_TOKEN_FAULT");
    if (list == nullptr) {
        return false;
    }
    // Commas are put around both the list and the name, so only whole entries match: "copy" does
    // not trigger "copy_object". Blanks after a comma are not skipped.
    const std::string faults = std::string(",") + list + ",";
    return faults.find(std::string(",") + name + ",") != std::string::npos;
}

using Bytes = std::string;

// What the label encoding holds for one object, also used as the pattern of a search. An empty
// optional means "not set" on an object and "not asked for" in a search.
struct Vendor_state {
    Bytes label;
    bool has_label = false;
    std::optional<Bytes> group;
    std::optional<Bytes> owner;
    std::optional<bool> permanent;
    // True is also the PKCS#11 default for an object whose template does not mention the
    // attribute.
    bool modifiable = true;
};

bool is_vendor(CK_ATTRIBUTE_TYPE type)
{
    return type == attribute_group || type == attribute_owner || type == attribute_permanent;
}

// Goes by the given length, so zero bytes inside a value are kept.
Bytes value_of(const CK_ATTRIBUTE& attribute)
{
    return Bytes(static_cast<const char*>(attribute.pValue), attribute.ulValueLen);
}

// An empty value counts as false, and any nonzero first byte as true.
bool flag_of(const CK_ATTRIBUTE& attribute)
{
    return attribute.ulValueLen >= 1 && *static_cast<const CK_BBOOL*>(attribute.pValue) != CK_FALSE;
}

// Label "ab", group "g", no owner, permanent and modifiable gives 4 + (1 + 2) + (1 + 1) + 1 + 2 =
// 12 bytes. A missing group or owner is written as an empty text, and decode turns both back into
// "not set".
Bytes encode(const Vendor_state& state)
{
    auto text = [](const Bytes& value) { return Bytes(1, static_cast<char>(value.size())) + value; };
    Bytes out(marker, marker_size);
    out += text(state.label);
    out += text(state.group.value_or(""));
    out += text(state.owner.value_or(""));
    out += static_cast<char>(state.permanent ? (*state.permanent ? 1 : 0) : 2);
    out += static_cast<char>(state.modifiable ? 1 : 0);
    return out;
}

// The inverse of encode. Anything that does not fit the layout exactly is treated as a plain label
// and gives nullopt.
std::optional<Vendor_state> decode(const Bytes& stored)
{
    if (stored.compare(0, marker_size, marker) != 0) {
        return std::nullopt;
    }
    Vendor_state state;
    std::size_t at = marker_size;
    auto text = [&](Bytes& value) {
        // Checks the length byte and then the text it promises before reading, so a cut label ends
        // in false instead of a read past the end. The cast matters: as a signed char, lengths
        // from 128 up would be negative.
        if (at >= stored.size() || at + 1 + static_cast<unsigned char>(stored[at]) > stored.size()) {
            return false;
        }
        const std::size_t length = static_cast<unsigned char>(stored[at]);
        value = stored.substr(at + 1, length);
        at += 1 + length;
        return true;
    };
    Bytes group, owner;
    // Exactly the two flag bytes must be left. In the 12-byte example the position moves from 4 to
    // 7, 9 and 10, and 10 + 2 is the size.
    if (!text(state.label) || !text(group) || !text(owner) || at + 2 != stored.size()) {
        return std::nullopt;
    }
    state.has_label = true;
    if (!group.empty()) {
        state.group = group;
    }
    if (!owner.empty()) {
        state.owner = owner;
    }
    if (stored[at] != 2) {
        state.permanent = stored[at] == 1;
    }
    state.modifiable = stored[at + 1] == 1;
    return state;
}

// The object's stored label; nullopt when it has none or cannot be read.
std::optional<Bytes> stored_label(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    // The usual two steps of PKCS#11: a null pointer asks for the length, the second call fetches
    // the value. A length of -1 means the provider has no value to give.
    CK_ATTRIBUTE query{CKA_LABEL, nullptr, 0};
    if (g_forward->C_GetAttributeValue(session, object, &query, 1) != CKR_OK ||
        query.ulValueLen == static_cast<CK_ULONG>(-1)) {
        return std::nullopt;
    }
    Bytes value(query.ulValueLen, '\0');
    query.pValue = value.data();
    if (g_forward->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    value.resize(query.ulValueLen);
    return value;
}

// Unlike decode, it has an answer for every object: the decoded state, the plain label with no
// vendor values, or the defaults when there is no label.
Vendor_state state_of(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    const auto label = stored_label(session, object);
    if (!label) {
        return {};
    }
    if (auto state = decode(*label)) {
        return *state;
    }
    Vendor_state plain;
    plain.label = *label;
    plain.has_label = true;
    return plain;
}

// Splits a caller's template into what SoftHSM stores and what is kept in
// the label. Returns whether the template asks for the label encoding.
bool split(const CK_ATTRIBUTE* in, CK_ULONG count, Vendor_state& state, std::vector<CK_ATTRIBUTE>& forward)
{
    // Only the three vendor attributes set this. A template with just CKA_LABEL or CKA_MODIFIABLE
    // does not ask for the encoding. State that the template does not mention is left as the
    // caller filled it, which copy_object relies on.
    bool vendor = false;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& attribute = in[i];
        if (attribute.type == attribute_group) {
            state.group = value_of(attribute);
            vendor = true;
        } else if (attribute.type == attribute_owner) {
            state.owner = value_of(attribute);
            vendor = true;
        } else if (attribute.type == attribute_permanent) {
            state.permanent = flag_of(attribute);
            vendor = true;
        } else if (attribute.type == CKA_LABEL) {
            state.label = value_of(attribute);
            state.has_label = true;
        } else if (attribute.type == CKA_MODIFIABLE) {
            state.modifiable = flag_of(attribute);
        } else {
            // Copies the entry but not the value it points to, so the caller's template must
            // outlive the forwarded one.
            forward.push_back(attribute);
        }
    }
    return vendor;
}

// The forwarded template of an object made with `state`; `label` keeps the
// encoded label alive.
std::vector<CK_ATTRIBUTE> with_state(const CK_ATTRIBUTE* in, CK_ULONG count, Bytes& label)
{
    Vendor_state state;
    std::vector<CK_ATTRIBUTE> forward;
    // Without vendor attributes the template goes on as it came, with its label and
    // CKA_MODIFIABLE, and the provider keeps both itself.
    if (!split(in, count, state, forward)) {
        return std::vector<CK_ATTRIBUTE>(in, in + count);
    }
    label = encode(state);
    // The entry points into the caller's `label`, which therefore must stay unchanged until the
    // provider has been called. It takes the place of the plain CKA_LABEL that split held back.
    forward.push_back(CK_ATTRIBUTE{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())});
    return forward;
}

CK_RV create_object(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE* object)
{
    if (fault("create_object")) {
        return CKR_DEVICE_ERROR;
    }
    Bytes label;
    auto forward = with_state(templ, count, label);
    return g_forward->C_CreateObject(session, forward.data(), forward.size(), object);
}

CK_RV generate_key_pair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* public_template,
                        CK_ULONG public_count, CK_ATTRIBUTE* private_template, CK_ULONG private_count,
                        CK_OBJECT_HANDLE* public_key, CK_OBJECT_HANDLE* private_key)
{
    // One buffer for each half, since both templates are in use during the same call and each may
    // carry its own vendor attributes.
    Bytes public_label, private_label;
    auto public_forward = with_state(public_template, public_count, public_label);
    auto private_forward = with_state(private_template, private_count, private_label);
    return g_forward->C_GenerateKeyPair(session, mechanism, public_forward.data(), public_forward.size(),
                                        private_forward.data(), private_forward.size(), public_key, private_key);
}

// The token's promotion copies temporary objects into permanent ones.
CK_RV copy_object(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count,
                  CK_OBJECT_HANDLE* copy)
{
    if (fault("copy_object")) {
        return CKR_DEVICE_ERROR;
    }
    // Starts from the source's state and lets split overwrite what the template names. Copying a
    // temporary object with only the permanent flag in the template thus keeps its label, group
    // and owner and changes the flag alone.
    Vendor_state state = state_of(session, object);
    std::vector<CK_ATTRIBUTE> forward;
    const bool encoded = stored_label(session, object).and_then(decode).has_value();
    // The encoding is needed when the template brings vendor attributes or the source already has
    // them. Otherwise a new plain label in the template would replace the encoded one and lose the
    // group and owner.
    if (!split(templ, count, state, forward) && !encoded) {
        return g_forward->C_CopyObject(session, object, templ, count, copy);
    }
    Bytes label = encode(state);
    forward.push_back(CK_ATTRIBUTE{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())});
    return g_forward->C_CopyObject(session, object, forward.data(), forward.size(), copy);
}

CK_RV destroy_object(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    if (fault("destroy_object")) {
        return CKR_DEVICE_ERROR;
    }
    return g_forward->C_DestroyObject(session, object);
}

CK_RV set_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    const auto label = stored_label(session, object);
    // Without a state the object is a plain one, and the provider applies its own rules to the
    // whole template.
    const auto state = label ? decode(*label) : std::nullopt;
    if (!state) {
        return g_forward->C_SetAttributeValue(session, object, templ, count);
    }
    if (!state->modifiable) {
        return CKR_ACTION_PROHIBITED;
    }
    // All entries are checked before anything is forwarded, so a refused template changes nothing.
    // A label written directly would destroy the vendor values stored in it.
    for (CK_ULONG i = 0; i < count; ++i) {
        if (is_vendor(templ[i].type) || templ[i].type == CKA_LABEL || templ[i].type == CKA_MODIFIABLE) {
            return CKR_ATTRIBUTE_READ_ONLY;
        }
    }
    return g_forward->C_SetAttributeValue(session, object, templ, count);
}

// Follows the PKCS#11 convention for one attribute: a null pointer asks for the length, and a
// buffer that is too short gets length -1 and an error. A 5-byte value asked with a 3-byte buffer
// copies nothing.
CK_RV answer(CK_ATTRIBUTE& attribute, const Bytes& value)
{
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = value.size();
        return CKR_OK;
    }
    if (attribute.ulValueLen < value.size()) {
        attribute.ulValueLen = static_cast<CK_ULONG>(-1);
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(attribute.pValue, value.data(), value.size());
    attribute.ulValueLen = value.size();
    return CKR_OK;
}

// Goes through the template one attribute at a time, because some values come from the decoded
// label and the others from the provider. The caller sees the plain label, never the encoded one.
CK_RV get_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    const auto label = stored_label(session, object);
    const auto state = label ? decode(*label) : std::nullopt;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = templ[i];
        CK_RV rv = CKR_OK;
        std::optional<Bytes> value;
        // Vendor attributes are answered here even when the object has none, since the provider
        // does not know them; they then end as an invalid type with length -1.
        bool answered_here = is_vendor(attribute.type);
        if (state && attribute.type == CKA_LABEL) {
            value = state->label;
            answered_here = true;
        } else if (state && attribute.type == CKA_MODIFIABLE) {
            value = Bytes(1, state->modifiable ? CK_TRUE : CK_FALSE);
            answered_here = true;
        } else if (state && attribute.type == attribute_group) {
            value = state->group;
        } else if (state && attribute.type == attribute_owner) {
            value = state->owner;
        } else if (state && attribute.type == attribute_permanent && state->permanent) {
            value = Bytes(1, *state->permanent ? CK_TRUE : CK_FALSE);
        }
        if (!answered_here) {
            rv = g_forward->C_GetAttributeValue(session, object, &attribute, 1);
        } else if (value) {
            rv = answer(attribute, *value);
        } else {
            attribute.ulValueLen = static_cast<CK_ULONG>(-1);
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // These three errors concern one attribute only: the first is remembered and the rest of
        // the template is still filled in. Any other error ends the call at once.
        if (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL) {
            if (result == CKR_OK) {
                result = rv;
            }
        } else if (rv != CKR_OK) {
            return rv;
        }
    }
    return result;
}

// Each condition counts only if the search asked for it, and all that were asked for must hold. An
// object without a group does not match a search for one, and an object whose permanent flag is
// not set matches neither true nor false.
bool matches(const Vendor_state& object, const Vendor_state& wanted, const std::optional<bool>& modifiable)
{
    if (wanted.has_label && (!object.has_label || object.label != wanted.label)) {
        return false;
    }
    if (wanted.group && object.group != wanted.group) {
        return false;
    }
    if (wanted.owner && object.owner != wanted.owner) {
        return false;
    }
    if (wanted.permanent && object.permanent != wanted.permanent) {
        return false;
    }
    return !modifiable || *modifiable == object.modifiable;
}

// The search runs at once in SoftHSM on the attributes it keeps, and the
// rest is matched here; C_FindObjects then hands out the result.
CK_RV find_objects_init(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    Vendor_state wanted;
    std::optional<bool> modifiable;
    std::vector<CK_ATTRIBUTE> forward;
    // Looked up separately because Vendor_state holds a plain bool that starts as true, which
    // could not tell "asked for true" from "not asked".
    for (CK_ULONG i = 0; i < count; ++i) {
        if (templ[i].type == CKA_MODIFIABLE) {
            modifiable = flag_of(templ[i]);
        }
    }
    // Takes the label, the vendor attributes and CKA_MODIFIABLE out of the query. A search for a
    // class and a group sends only the class on, and one for a group alone asks the provider for
    // all objects.
    split(templ, count, wanted, forward);
    {
        std::lock_guard lock(g_searches_mutex);
        // The provider's own search is already finished when this function returns, so it cannot
        // notice a second one; the entry in the table does. An entry whose handles are all handed
        // out still counts as open.
        if (g_searches.contains(session)) {
            return CKR_OPERATION_ACTIVE;
        }
    }
    CK_RV rv = g_forward->C_FindObjectsInit(session, forward.data(), forward.size());
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_OBJECT_HANDLE> found;
    for (;;) {
        CK_OBJECT_HANDLE batch[64];
        CK_ULONG fetched = 0;
        rv = g_forward->C_FindObjects(session, batch, 64, &fetched);
        if (rv != CKR_OK || fetched == 0) {
            break;
        }
        found.insert(found.end(), batch, batch + fetched);
    }
    // Ends the provider's search on failure too, or the session would stay busy for the next one.
    g_forward->C_FindObjectsFinal(session);
    if (rv != CKR_OK) {
        return rv;
    }
    std::vector<CK_OBJECT_HANDLE> result;
    // Reads each object's label from the provider, so the cost grows with the number of objects
    // found. The mutex is not held meanwhile.
    for (CK_OBJECT_HANDLE object : found) {
        if (matches(state_of(session, object), wanted, modifiable)) {
            result.push_back(object);
        }
    }
    std::lock_guard lock(g_searches_mutex);
    g_searches[session] = std::move(result);
    return CKR_OK;
}

CK_RV find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count)
{
    if (objects == nullptr || count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_searches_mutex);
    auto search = g_searches.find(session);
    if (search == g_searches.end()) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    auto& left = search->second;
    // Hands out from the front and removes what was given. With 5 handles left and max 3, the
    // calls return 3, 2 and then 0, which tells the caller that the search is exhausted.
    const CK_ULONG n = std::min<CK_ULONG>(max, left.size());
    std::copy(left.begin(), left.begin() + n, objects);
    left.erase(left.begin(), left.begin() + n);
    *count = n;
    return CKR_OK;
}

CK_RV find_objects_final(CK_SESSION_HANDLE session)
{
    std::lock_guard lock(g_searches_mutex);
    // erase returns 0 when the session has no open search, and that becomes the error.
    return g_searches.erase(session) == 1 ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify, CK_SESSION_HANDLE* session)
{
    if (const char* delay = std::getenv("NX_TEE_TOKEN_DELAY_MS")) {
        // Sleeps in the calling thread before the session is opened. Text that is not a number
        // counts as 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay)));
    }
    return g_forward->C_OpenSession(slot, flags, application, notify, session);
}

CK_RV close_session(CK_SESSION_HANDLE session)
{
    {
        // Drops an unfinished search first, so that a later session given the same handle does not
        // find old results.
        std::lock_guard lock(g_searches_mutex);
        g_searches.erase(session);
    }
    return g_forward->C_CloseSession(session);
}

// Runs once, through C_GetFunctionList. It reports failure only by leaving g_forward null.
void load()
{
    const char* path = std::getenv("NX_TEE_TOKEN_PROVIDER");
    // RTLD_LOCAL keeps the provider's symbols, among them its own C_GetFunctionList, from mixing
    // with the ones here. The library is never closed, as its functions stay in use through the
    // copied table.
    void* library = ::dlopen(path ? path : NX_TEE_TOKEN_FORWARD, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        return;
    }
    auto get_function_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (get_function_list == nullptr || get_function_list(&g_forward) != CKR_OK || g_forward == nullptr) {
        g_forward = nullptr;
        return;
    }
    // Copies the whole table first and then replaces single entries, so each function not named
    // below goes straight to the provider. The order matters: a copy made later would undo the
    // replacements.
    std::memcpy(&g_functions, g_forward, sizeof g_functions);
    g_functions.C_CreateObject = create_object;
    g_functions.C_CopyObject = copy_object;
    g_functions.C_DestroyObject = destroy_object;
    g_functions.C_GenerateKeyPair = generate_key_pair;
    g_functions.C_GetAttributeValue = get_attribute_value;
    g_functions.C_SetAttributeValue = set_attribute_value;
    g_functions.C_FindObjectsInit = find_objects_init;
    g_functions.C_FindObjects = find_objects;
    g_functions.C_FindObjectsFinal = find_objects_final;
    g_functions.C_OpenSession = open_session;
    g_functions.C_CloseSession = close_session;
}

} // namespace

// The entry point by which a PKCS#11 user reaches this library; C linkage keeps the name findable
// with dlsym.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list)
{
    if (list == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // Several threads may arrive here at once, and call_once makes them wait until the table is
    // complete. load also counts as done when it fails, so a provider that could not be loaded is
    // not tried again in this process.
    std::call_once(g_once, load);
    if (g_forward == nullptr) {
        return CKR_GENERAL_ERROR;
    }
    *list = &g_functions;
    return CKR_OK;
}
