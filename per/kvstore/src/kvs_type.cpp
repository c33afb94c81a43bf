#include "ara/per/kvs_type.h"

#include <functional>
#include <unordered_map>

#include "ara/per/kvs_type_impl.h"
#include "kvs_log.h"

namespace ara::per {

KvsType::KvsType() : m_impl(std::make_shared<Impl>()) {}

KvsType::KvsType(signed char value) : m_impl(std::make_shared<Impl>(Type::kSInt8, KvsTypeInternalType(long{value}))) {}
KvsType::KvsType(short value) : m_impl(std::make_shared<Impl>(Type::kSInt16, KvsTypeInternalType(long{value}))) {}
KvsType::KvsType(int value) : m_impl(std::make_shared<Impl>(Type::kSInt32, KvsTypeInternalType(long{value}))) {}
KvsType::KvsType(long value) : m_impl(std::make_shared<Impl>(Type::kSInt64, KvsTypeInternalType(value))) {}
KvsType::KvsType(unsigned char value)
    : m_impl(std::make_shared<Impl>(Type::kUInt8, KvsTypeInternalType(static_cast<unsigned long>(value))))
{}
KvsType::KvsType(unsigned short value)
    : m_impl(std::make_shared<Impl>(Type::kUInt16, KvsTypeInternalType(static_cast<unsigned long>(value))))
{}
KvsType::KvsType(unsigned int value)
    : m_impl(std::make_shared<Impl>(Type::kUInt32, KvsTypeInternalType(static_cast<unsigned long>(value))))
{}
KvsType::KvsType(unsigned long value) : m_impl(std::make_shared<Impl>(Type::kUInt64, KvsTypeInternalType(value))) {}
KvsType::KvsType(float value)
    : m_impl(std::make_shared<Impl>(Type::kFloat, KvsTypeInternalType(static_cast<double>(value))))
{}
KvsType::KvsType(double value) : m_impl(std::make_shared<Impl>(Type::kDouble, KvsTypeInternalType(value))) {}
KvsType::KvsType(bool value) : m_impl(std::make_shared<Impl>(Type::kBool, KvsTypeInternalType(value))) {}
KvsType::KvsType(const std::string& value) : m_impl(std::make_shared<Impl>(Type::kString, KvsTypeInternalType(value)))
{}
// A null pointer fails in std::string's constructor, as for any C string.
KvsType::KvsType(const char* value) : KvsType(std::string(value)) {}
KvsType::KvsType(const void* data, unsigned long length) : m_impl(std::make_shared<Impl>(data, length)) {}

KvsType::KvsType(const KvsType& other) = default;
KvsType::KvsType(KvsType&& other) noexcept = default;
KvsType& KvsType::operator=(const KvsType& other) = default;
KvsType& KvsType::operator=(KvsType&& other) noexcept = default;
KvsType::~KvsType() = default;

KvsType::Impl& KvsType::impl()
{
    if (!m_impl) {
        detail::raise_logic_error("KvsType: value is empty. Using invalid object after std::move?");
    }
    return *m_impl;
}

const KvsType::Impl& KvsType::impl() const
{
    if (!m_impl) {
        detail::raise_logic_error("KvsType: value is empty. Using invalid object after std::move?");
    }
    return *m_impl;
}

KvsType::Type KvsType::GetType() const { return impl().GetTypeImpl(); }
std::int32_t KvsType::GetSInt() const { return impl().GetIntImpl(); }
std::int64_t KvsType::GetSInt64() const { return impl().GetInt64Impl(); }
std::uint32_t KvsType::GetUInt() const { return impl().GetUIntImpl(); }
std::uint64_t KvsType::GetUInt64() const { return impl().GetUInt64Impl(); }
float KvsType::GetFloat() const { return impl().GetFloatImpl(); }
double KvsType::GetDouble() const { return impl().GetDoubleImpl(); }
bool KvsType::GetBool() const { return impl().GetBoolImpl(); }
std::string KvsType::GetString() const { return impl().GetStringImpl(); }
bool KvsType::IsSignedInteger() const { return impl().IsIntegerImpl(); }
bool KvsType::IsUnsignedInteger() const { return impl().IsUnsignedIntegerImpl(); }

void KvsType::GetBinary(void* target, unsigned long size) { impl().GetBinary(target, size); }
std::vector<std::uint8_t> KvsType::GetBinaryArray() { return impl().GetBinaryImpl(); }

void KvsType::StoreBinaryArray(const void* data, unsigned long length)
{
    m_impl = std::make_shared<Impl>(data, length);
}

std::string KvsType::GetKey() const noexcept
{
    try {
        return m_impl ? m_impl->GetKeyImpl() : std::string();
    } catch (...) {
        return {};
    }
}

void KvsType::SetKey(const std::string& key) { impl().SetKeyImpl(key); }
KvsType::Status KvsType::GetStatus() const { return impl().GetStatusImpl(); }
void KvsType::SetStatus(Status status) { impl().SetStatusImpl(status); }

void KvsType::AddArrayItem(const KvsType& item) { impl().AddArrayItemImpl(item); }
std::size_t KvsType::GetNumberOfArrayItems() const { return impl().GetNumberOfArrayItemsImpl(); }
bool KvsType::IsArray() const noexcept { return m_impl && m_impl->GetNumberOfArrayItemsImpl() > 1; }
void KvsType::ResetArrayItemGetter() { impl().ResetArrayItemGetterImpl(); }
KvsType KvsType::GetNextArrayItem() { return impl().GetNextArrayItemImpl(); }

namespace {

using Type = KvsType::Type;

// Items of both operands, read through copies that share their records, so the
// operands' cursors end up after their last item.
bool items_equal(const KvsType& a, const KvsType& b)
{
    KvsType left = a;
    KvsType right = b;
    const std::size_t count = left.GetNumberOfArrayItems();
    if (count != right.GetNumberOfArrayItems()) {
        return false;
    }
    left.ResetArrayItemGetter();
    std::vector<KvsType> left_items;
    left_items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        left_items.push_back(left.GetNextArrayItem());
    }
    right.ResetArrayItemGetter();
    std::vector<KvsType> right_items;
    right_items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        right_items.push_back(right.GetNextArrayItem());
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (left_items[i] != right_items[i]) {
            return false;
        }
    }
    return true;
}

using Comparison = std::function<bool(const KvsType&, const KvsType&)>;

const std::unordered_map<Type, Comparison>& comparisons()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::unordered_map<Type, Comparison>& table = *new const std::unordered_map<Type, Comparison>([] {
        std::unordered_map<Type, Comparison> t;
        const Comparison by_sint = [](const KvsType& a, const KvsType& b) { return a.GetSInt() == b.GetSInt(); };
        const Comparison by_uint = [](const KvsType& a, const KvsType& b) { return a.GetUInt() == b.GetUInt(); };
        t[Type::kFloat] = [](const KvsType& a, const KvsType& b) { return a.GetFloat() == b.GetFloat(); };
        t[Type::kDouble] = [](const KvsType& a, const KvsType& b) { return a.GetDouble() == b.GetDouble(); };
        t[Type::kSInt8] = by_sint;
        t[Type::kSInt16] = by_sint;
        t[Type::kSInt32] = by_sint;
        t[Type::kSInt64] = [](const KvsType& a, const KvsType& b) { return a.GetSInt64() == b.GetSInt64(); };
        t[Type::kUInt8] = by_uint;
        t[Type::kUInt16] = by_uint;
        t[Type::kUInt32] = by_uint;
        t[Type::kUInt64] = [](const KvsType& a, const KvsType& b) { return a.GetUInt64() == b.GetUInt64(); };
        t[Type::kString] = [](const KvsType& a, const KvsType& b) { return a.GetString() == b.GetString(); };
        t[Type::kBool] = [](const KvsType& a, const KvsType& b) { return a.GetBool() == b.GetBool(); };
        t[Type::kBinary] = [](const KvsType& a, const KvsType& b) {
            KvsType left = a;
            KvsType right = b;
            return left.GetBinaryArray() == right.GetBinaryArray();
        };
        t[Type::kObject] = items_equal;
        return t;
    }());
    return table;
}

} // namespace

bool operator==(const KvsType& a, const KvsType& b)
{
    if (a.GetStatus() != b.GetStatus()) {
        return false;
    }
    if (a.GetStatus() != KvsType::Status::kSuccess) {
        return true;
    }
    if (a.GetType() != b.GetType() || a.impl().GetVersionImpl() != b.impl().GetVersionImpl()) {
        return false;
    }
    // Values without any item (an empty array read from a file) have nothing
    // a typed getter could read; they are compared item-wise as well.
    if (a.IsArray() || b.IsArray() || a.GetNumberOfArrayItems() == 0 || b.GetNumberOfArrayItems() == 0) {
        return items_equal(a, b);
    }
    const auto& table = comparisons();
    const auto entry = table.find(a.GetType());
    if (entry == table.end()) {
        return true;
    }
    return entry->second(a, b);
}

bool operator!=(const KvsType& a, const KvsType& b) { return !(a == b); }

} // namespace ara::per
