#include "ara/per/kvs_type_impl.h"

#include <array>
#include <cstring>

#include <botan/hash.h>

#include "configuration_helper/hex_converter.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

using Kind = KvsTypeInternalType::InternalType;

bool is_signed_type(KvsType::Type type) { return type >= KvsType::Type::kSInt8 && type <= KvsType::Type::kSInt64; }

bool is_unsigned_type(KvsType::Type type) { return type >= KvsType::Type::kUInt8 && type <= KvsType::Type::kUInt64; }

bool is_real_type(KvsType::Type type) { return type == KvsType::Type::kFloat || type == KvsType::Type::kDouble; }

} // namespace

KvsType::Impl::Impl() : m_status(Status::kNotFound), m_type(Type::kObject) {}

KvsType::Impl::Impl(Type type, KvsTypeInternalType items)
    : m_status(Status::kSuccess), m_items(std::move(items)), m_type(type)
{}

KvsType::Impl::Impl(const void* data, unsigned long length) : m_status(Status::kSuccess), m_type(Type::kBinary)
{
    if (data == nullptr && length != 0) {
        detail::raise_logic_error("KvsType(const void*, unsigned long): data is a nullptr");
    }
    m_items.Add(length == 0 ? std::string() : configuration_helper::hex_converter::to_hex_string(data, length));
}

const std::string& KvsType::Impl::getKvsTypeAsString(Type type)
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::array<std::string, 15>& names = *new const std::array<std::string, 15>{
        "notSupported", "float",  "double", "sint8",  "sint16", "sint32", "sint64", "uint8",
        "uint16",       "uint32", "uint64", "string", "binary", "bool",   "object",
    };
    const auto index = static_cast<std::size_t>(type);
    return index < names.size() ? names[index] : names[0];
}

const std::string& KvsType::Impl::GetStatusAsString(Status status)
{
    static const std::array<std::string, 4>& texts = *new const std::array<std::string, 4>{
        "Status::kSuccess",
        "Status::kNotFound",
        "Status::kCheckSumError",
        "Status::kGeneralError",
    };
    static const std::string& unknown = *new const std::string("Status::unknown");
    const auto index = static_cast<std::size_t>(status);
    return index < texts.size() ? texts[index] : unknown;
}

void KvsType::Impl::fail_cast(const char* function, int line, const char* suffix) const
{
    detail::raise_logic_error(detail::location(__FILE__, line, function) + "() : " + "key=" + m_key + " : " +
                              " type=" + getKvsTypeAsString(m_type) + " : status=" + GetStatusAsString(m_status) +
                              " incorrect cast requested." + suffix);
}

std::string KvsType::Impl::GetKeyImpl() const { return m_key; }
void KvsType::Impl::SetKeyImpl(const std::string& key) { m_key = key; }
KvsType::Status KvsType::Impl::GetStatusImpl() const { return m_status; }
void KvsType::Impl::SetStatusImpl(Status status) { m_status = status; }
KvsType::Type KvsType::Impl::GetTypeImpl() const { return m_type; }
bool KvsType::Impl::IsIntegerImpl() const { return is_signed_type(m_type); }
bool KvsType::Impl::IsUnsignedIntegerImpl() const { return is_unsigned_type(m_type); }

std::int32_t KvsType::Impl::GetIntImpl() const
{
    if (!is_signed_type(m_type)) {
        fail_cast("GetIntImpl", __LINE__);
    }
    return static_cast<std::int32_t>(m_items.GetInt());
}

std::uint32_t KvsType::Impl::GetUIntImpl() const
{
    if (!is_unsigned_type(m_type)) {
        fail_cast("GetUIntImpl", __LINE__);
    }
    return static_cast<std::uint32_t>(m_items.GetUint());
}

std::int64_t KvsType::Impl::GetInt64Impl() const
{
    if (!is_signed_type(m_type)) {
        fail_cast("GetInt64Impl", __LINE__);
    }
    return m_items.GetInt();
}

std::uint64_t KvsType::Impl::GetUInt64Impl() const
{
    if (!is_unsigned_type(m_type)) {
        fail_cast("GetUInt64Impl", __LINE__);
    }
    return m_items.GetUint();
}

float KvsType::Impl::GetFloatImpl() const
{
    if (!is_real_type(m_type)) {
        fail_cast("GetFloatImpl", __LINE__);
    }
    return static_cast<float>(m_items.GetDouble());
}

double KvsType::Impl::GetDoubleImpl() const
{
    if (!is_real_type(m_type)) {
        fail_cast("GetDoubleImpl", __LINE__);
    }
    return m_items.GetDouble();
}

bool KvsType::Impl::GetBoolImpl() const
{
    if (m_type != Type::kBool) {
        fail_cast("GetBoolImpl", __LINE__);
    }
    return m_items.GetBool();
}

std::string KvsType::Impl::GetStringImpl() const
{
    if (m_type != Type::kString && m_type != Type::kBinary) {
        fail_cast("GetStringImpl", __LINE__);
    }
    return *m_items.GetString();
}

void KvsType::Impl::GetBinary(void* target, unsigned long size)
{
    if (m_type != Type::kBinary) {
        fail_cast("GetBinaryImpl", __LINE__);
    }
    if (target == nullptr) {
        fail_cast("GetBinaryImpl", __LINE__, " target ptr is a nullptr");
    }
    if (size == 0) {
        fail_cast("GetBinaryImpl", __LINE__, " requested size is 0");
    }
    if (m_items.GetSize() == 0 || m_items.GetString()->size() != 2 * size) {
        fail_cast("GetBinaryImpl", __LINE__, " stored length and requested length do not match");
    }
    const auto bytes = configuration_helper::hex_converter::from_hex_string(*m_items.GetString());
    std::memcpy(target, bytes.data(), size);
}

std::vector<std::uint8_t> KvsType::Impl::GetBinaryImpl()
{
    if (m_type != Type::kBinary) {
        fail_cast("GetBinaryImpl", __LINE__);
    }
    const std::size_t size = m_items.GetSize() == 0 ? 0 : m_items.GetString()->size() / 2;
    std::vector<std::uint8_t> bytes(size);
    // An empty value has no bytes to hand out and fails like a null target.
    GetBinary(size == 0 ? nullptr : bytes.data(), size);
    return bytes;
}

void KvsType::Impl::AddArrayItemImpl(const KvsType& item)
{
    if (m_type == Type::kObject) {
        m_items.Add(item);
        m_status = Status::kSuccess;
        return;
    }
    const Type item_type = item.GetType();
    if (is_signed_type(item_type)) {
        m_items.Add(static_cast<long>(item.GetSInt64()));
    } else if (is_real_type(item_type)) {
        m_items.Add(item.GetDouble());
    } else if (is_unsigned_type(item_type)) {
        m_items.Add(static_cast<unsigned long>(item.GetUInt64()));
    } else if (item_type == Type::kString) {
        m_items.Add(item.GetString());
    } else if (item_type == Type::kBool) {
        m_items.Add(item.GetBool());
    } else {
        detail::raise_logic_error("void KvsType::Impl::AddArrayItem(const KvsType& kvs): not supported type");
    }
}

std::size_t KvsType::Impl::GetNumberOfArrayItemsImpl() const { return m_items.GetSize(); }

KvsType KvsType::Impl::GetNextArrayItemImpl()
{
    switch (m_items.GetInternalType()) {
    case Kind::kDouble:
        return KvsType(m_items.GetDoubleNext());
    case Kind::kInt64:
        return KvsType(m_items.GetIntNext());
    case Kind::kUint64:
        return KvsType(m_items.GetUintNext());
    case Kind::kBool:
        return KvsType(m_items.GetBoolNext());
    case Kind::kString:
        return KvsType(*m_items.GetStringNext());
    case Kind::kKvsObject:
        return m_items.GetKvsTypeNext();
    case Kind::kNone:
        break;
    }
    detail::raise_logic_error("getKvsTypeNext() wrong type asked");
}

void KvsType::Impl::ResetArrayItemGetterImpl() { m_items.resetGetter(); }

void KvsType::Impl::SetVersionImpl(std::uint16_t version) { m_version = version; }
std::uint16_t KvsType::Impl::GetVersionImpl() const { return m_version; }
void KvsType::Impl::SetUpdateMethod(UpdateMethod method) { m_update_method = method; }
KvsType::Impl::UpdateMethod KvsType::Impl::GetUpdateMethod() const { return m_update_method; }

std::uint32_t KvsType::Impl::calculateChecksum() const
{
    const auto hash = Botan::HashFunction::create_or_throw("CRC32", "");
    if (m_type != Type::kNotSupported) {
        m_items.calculateChecksum(*hash);
    }
    hash->update(static_cast<std::uint8_t>(m_type));
    hash->update(reinterpret_cast<const std::uint8_t*>(m_key.data()), m_key.size());
    const auto digest = hash->final();
    std::uint32_t checksum = 0;
    for (std::uint8_t byte : digest) {
        checksum = (checksum << 8) | byte;
    }
    return checksum;
}

void KvsType::Impl::updateChecksum() { m_checksum = calculateChecksum(); }

void KvsType::Impl::AddStringItemImpl(const std::string& text) { m_items.Add(text); }
void KvsType::Impl::AddMemberImpl(const KvsType& member) { m_items.Add(member); }

} // namespace ara::per
