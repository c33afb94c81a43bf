#include "kvs_record.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration_helper/hex_converter.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

using Type = KvsType::Type;

// Deep enough for any real object tree, shallow enough for the stack.
constexpr int max_depth = 100;

bool keeps_declared_width(Type type)
{
    switch (type) {
    case Type::kFloat:
    case Type::kSInt8:
    case Type::kSInt16:
    case Type::kSInt32:
    case Type::kUInt8:
    case Type::kUInt16:
    case Type::kUInt32:
        return true;
    default:
        return false;
    }
}

template <typename T>
void append_raw(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

std::string payload(Type type, const KvsType& value)
{
    std::string body;
    switch (type) {
    case Type::kFloat:
        append_raw(body, value.GetFloat());
        break;
    case Type::kDouble:
        append_raw(body, value.GetDouble());
        break;
    case Type::kSInt8:
    case Type::kSInt16:
    case Type::kSInt32:
        append_raw(body, value.GetSInt());
        break;
    case Type::kSInt64:
        append_raw(body, value.GetSInt64());
        break;
    case Type::kUInt8:
    case Type::kUInt16:
    case Type::kUInt32:
        append_raw(body, value.GetUInt());
        break;
    case Type::kUInt64:
        append_raw(body, value.GetUInt64());
        break;
    case Type::kString:
        body = value.GetString();
        break;
    case Type::kBinary: {
        const auto bytes = configuration_helper::hex_converter::from_hex_string(value.GetString());
        body.assign(bytes.begin(), bytes.end());
        break;
    }
    case Type::kBool:
        body.push_back(value.GetBool() ? '\1' : '\0');
        break;
    default:
        detail::log_error("Object serialization error.");
        throw ExceptionPhysicalStorageError("Error in serializing object.");
    }
    return body;
}

void write_record(std::string& out, KvsType& value, Type enclosing, int depth)
{
    if (depth > max_depth) {
        throw ExceptionPhysicalStorageError("Error in serializing object: nested too deeply.");
    }
    const Type effective = keeps_declared_width(enclosing) ? enclosing : value.GetType();
    const std::string key = value.GetKey();
    value.ResetArrayItemGetter();
    const std::size_t count = value.GetNumberOfArrayItems();
    if (key.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw ExceptionPhysicalStorageError("Error in serializing object: key of " + std::to_string(key.size()) +
                                            " bytes is longer than 65535 bytes.");
    }
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        throw ExceptionPhysicalStorageError("Error in serializing object: " + std::to_string(count) +
                                            " items are more than 65535.");
    }
    std::string body;
    if (count == 1 && effective != Type::kObject) {
        body = payload(effective, value);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            KvsType item = value.GetNextArrayItem();
            write_record(body, item, effective, depth + 1);
        }
    }
    if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw ExceptionPhysicalStorageError("Error in serializing object: value of " + std::to_string(body.size()) +
                                            " bytes is longer than 4294967295 bytes.");
    }
    const KvsHeader header =
        initialize_and_set_kvs_header(effective, static_cast<std::uint16_t>(key.size()),
                                      static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(body.size()));
    append_raw(out, header);
    out.append(key);
    out.append(body);
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) noexcept : m_data(data), m_size(size) {}

    std::size_t remaining() const noexcept { return m_size - m_position; }

    // Up to `size` bytes; fewer when the input ends.
    std::size_t read_some(void* target, std::size_t size) noexcept
    {
        const std::size_t count = std::min(size, remaining());
        if (count != 0) {
            std::memcpy(target, m_data + m_position, count);
        }
        m_position += count;
        return count;
    }

    // Checked before anything is allocated for the bytes.
    void require(std::size_t size) const
    {
        if (remaining() < size) {
            throw ExceptionPhysicalStorageError("Object deserialization error: value record is truncated.");
        }
    }

    void read_exactly(void* target, std::size_t size)
    {
        require(size);
        read_some(target, size);
    }

    template <typename T>
    T read()
    {
        T value;
        read_exactly(&value, sizeof(T));
        return value;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

bool is_value_type(std::uint8_t type)
{
    return type >= static_cast<std::uint8_t>(Type::kFloat) && type <= static_cast<std::uint8_t>(Type::kBool);
}

KvsType read_payload(Input& in, const KvsHeader& header)
{
    switch (static_cast<Type>(header.type)) {
    case Type::kFloat:
        return KvsType(in.read<float>());
    case Type::kDouble:
        return KvsType(in.read<double>());
    case Type::kSInt8:
        return KvsType(static_cast<signed char>(in.read<std::int32_t>()));
    case Type::kSInt16:
        return KvsType(static_cast<short>(in.read<std::int32_t>()));
    case Type::kSInt32:
        return KvsType(static_cast<int>(in.read<std::int32_t>()));
    case Type::kSInt64:
        return KvsType(static_cast<long>(in.read<std::int64_t>()));
    case Type::kUInt8:
        return KvsType(static_cast<unsigned char>(in.read<std::uint32_t>()));
    case Type::kUInt16:
        return KvsType(static_cast<unsigned short>(in.read<std::uint32_t>()));
    case Type::kUInt32:
        return KvsType(static_cast<unsigned int>(in.read<std::uint32_t>()));
    case Type::kUInt64:
        return KvsType(static_cast<unsigned long>(in.read<std::uint64_t>()));
    case Type::kString: {
        in.require(header.body_length);
        std::string text(header.body_length, '\0');
        in.read_exactly(text.data(), text.size());
        return KvsType(text);
    }
    case Type::kBinary: {
        in.require(header.body_length);
        std::string bytes(header.body_length, '\0');
        in.read_exactly(bytes.data(), bytes.size());
        return KvsType(bytes.data(), bytes.size());
    }
    case Type::kBool:
        return KvsType(in.read<std::uint8_t>() != 0);
    default:
        detail::log_error("Object deserialization error.");
        return KvsType();
    }
}

KvsType read_record(Input& in, int depth)
{
    if (depth > max_depth) {
        throw ExceptionPhysicalStorageError("Object deserialization error: value record nested too deeply.");
    }
    // Header bytes that the input does not hold keep these values.
    KvsHeader header{15, 0, 0, 0, 0, 0};
    in.read_some(&header, sizeof header);
    std::string key(std::min<std::size_t>(header.key_length, in.remaining()), '\0');
    in.read_some(key.data(), key.size());

    KvsType result;
    const auto type = static_cast<Type>(header.type);
    if (header.item_count < 2 && type != Type::kObject) {
        if (header.item_count == 0 && is_value_type(header.type)) {
            // A value without items (an empty array): nothing to read.
            result.impl().SetTypeImpl(type);
            result.SetStatus(KvsType::Status::kSuccess);
        } else {
            result = read_payload(in, header);
        }
    } else if (type == Type::kObject && header.item_count == 0) {
        // A stored object without members: found, not absent.
        result.SetStatus(KvsType::Status::kSuccess);
    } else {
        bool first = true;
        for (std::uint16_t i = 0; i < header.item_count; ++i) {
            KvsType item = read_record(in, depth + 1);
            if (type == Type::kObject) {
                result.AddArrayItem(item);
            } else if (first) {
                result = std::move(item);
            } else {
                result.AddArrayItem(item);
            }
            first = false;
        }
    }
    result.SetKey(key);
    return result;
}

} // namespace

KvsHeader initialize_and_set_kvs_header(KvsType::Type type, std::uint16_t key_length, std::uint16_t item_count,
                                        std::uint32_t body_length)
{
    KvsHeader header{};
    header.type = static_cast<std::uint8_t>(type);
    header.reserved0 = 0;
    header.key_length = key_length;
    header.item_count = item_count;
    header.reserved1 = 0;
    header.body_length = body_length;
    return header;
}

void write_kvs_record(std::string& out, KvsType& value)
{
    std::string record;
    write_record(record, value, Type::kNotSupported, 0);
    out.append(record);
}

KvsType read_kvs_record(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    return read_record(in, 0);
}

} // namespace ara::per
