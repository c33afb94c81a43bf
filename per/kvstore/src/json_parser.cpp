/*
 * Converts between the JSON text of a key-value file and KvsType values. Reading goes from
 * parseKvsJson through parseKVSType for an entry to parseValue, which picks a reader by the type
 * name in the text; writing goes from render_kvs_json through writeObject to writeValueObject,
 * which picks a writer by the value's type. Object values lead back into parseKVSType or
 * writeObject, and a per-thread level count bounds that recursion. An entry that is incomplete or
 * of unknown type is logged and skipped, while other failures end the whole read or write with
 * ExceptionPhysicalStorageError.
 */
#include "json_parser.h"

#include <cmath>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration_helper/daemon_protocol_definitions.h"
#include "kvs_log.h"

namespace ara::per {

namespace {

using json = nlohmann::json;
using Type = KvsType::Type;

// The JSON library's arithmetic conversion, except that a floating point
// number is brought into the 64-bit range before it is narrowed: a number
// outside the range saturates instead of being undefined.
template <typename T>
T to_arith(const json& data)
{
    // Only a floating point number read as an integer needs care; integers, booleans and floating
    // point targets take the library's conversion at the end.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (data.is_number_float()) {
            // The fraction is dropped first, then the 64-bit result is narrowed to T by keeping
            // its low bits: 300.7 read as uint8 becomes 300 and then 44, the same as the integer
            // 300 gives.
            const double number = std::trunc(data.get<double>());
            // 2^63 is exact as a double, whereas the largest std::int64_t is not. Hence the upper
            // check uses >= 2^63, and the lower one uses <, since -2^63 itself still fits.
            constexpr double two_to_63 = 9223372036854775808.0;
            if (std::isnan(number)) {
                // NaN compares false with each bound below and would reach the cast, which is
                // undefined for it.
                return T{0};
            }
            if constexpr (std::is_unsigned_v<T>) {
                if (number >= 2.0 * two_to_63) {
                    return static_cast<T>(std::numeric_limits<std::uint64_t>::max());
                }
                // Values from 2^63 up to 2^64 fit only the unsigned 64-bit type, so they must not
                // take the signed cast at the end.
                if (number >= two_to_63) {
                    return static_cast<T>(static_cast<std::uint64_t>(number));
                }
            } else if (number >= two_to_63) {
                return static_cast<T>(std::numeric_limits<std::int64_t>::max());
            }
            if (number < -two_to_63) {
                return static_cast<T>(std::numeric_limits<std::int64_t>::min());
            }
            return static_cast<T>(static_cast<std::int64_t>(number));
        }
    }
    return data.get<T>();
}

template <typename T>
T element_of(const json& data)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return data.get<std::string>();
    } else {
        return to_arith<T>(data);
    }
}

// Raises the JSON library's own "type must be array" error for non-arrays.
void require_array(const json& data)
{
    // Without this check an object would be read as an array of its member values, and null as an
    // empty array.
    if (!data.is_array()) {
        (void)data.get<std::vector<json>>();
        // Keeps the function from returning for a non-array, whatever the conversion above does.
        throw std::runtime_error("type must be array");
    }
}

using Reader = std::function<std::shared_ptr<KvsType>(const std::string&, const json&)>;

// An object value holds its members, and reading or writing one recurses
// once per level; deeper than the value record allows (100 levels below the
// value), a value is refused. A text nested deeper (damaged, or made by
// anyone else) would overflow the reading thread's stack, and a value
// nested so (or holding itself) that of the writing one.
constexpr int deepest_member = 100;
// Each thread counts its own recursion. Reading and writing share the counter, which is back at 0
// once the outermost call has ended.
thread_local int levels_in = 0;

// Counts one level for the lifetime of a scope, also when an exception leaves it. The outermost
// entry finds 0 and a member 100 levels below finds 100, which still passes; the next one finds
// 101 and is refused. The constructor throws before it counts, and as no destructor runs for that
// object the count stays balanced.
class Level {
public:
    explicit Level(const char* refused)
    {
        if (levels_in > deepest_member) {
            throw std::runtime_error(refused);
        }
        ++levels_in;
    }
    ~Level() { --levels_in; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

// Maps a type name in the file to its reader. A local static is initialised once even if several
// threads arrive together. There is "object[]" but no plain "object", matching writeValueObject,
// which writes objects as arrays even with one member.
const std::unordered_map<std::string, Reader>& reading_table()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::unordered_map<std::string, Reader>& table =
        *new const std::unordered_map<std::string, Reader>([] {
            std::unordered_map<std::string, Reader> t;
            // The pointer argument is always null and serves only to deduce T, so that one call
            // registers both forms: "sint8" with parse and "sint8[]" with parseArray.
            auto add = [&t]<typename T>(const char* name, T*) {
                t[name] = &parse<T>;
                t[std::string(name) + "[]"] = &parseArray<T>;
            };
            add("sint8", static_cast<signed char*>(nullptr));
            add("sint16", static_cast<short*>(nullptr));
            add("sint32", static_cast<int*>(nullptr));
            add("sint64", static_cast<long*>(nullptr));
            add("uint8", static_cast<unsigned char*>(nullptr));
            add("uint16", static_cast<unsigned short*>(nullptr));
            add("uint32", static_cast<unsigned int*>(nullptr));
            add("uint64", static_cast<unsigned long*>(nullptr));
            add("bool", static_cast<bool*>(nullptr));
            add("float", static_cast<float*>(nullptr));
            add("double", static_cast<double*>(nullptr));
            add("string", static_cast<std::string*>(nullptr));
            // Binary data arrives as a JSON string like "string" does, so no C++ type could tell
            // the two apart for the templates; these readers set the type themselves.
            t["binary"] = &JsonParser::parseBinary;
            t["binary[]"] = &JsonParser::parseBinaryArray;
            t["object[]"] = &JsonParser::parseObjectArray;
            return t;
        }());
    return table;
}

using Writer = std::function<json(KvsType&)>;

// Every element of the value, read through its item cursor.
template <typename Get>
json write_items(KvsType& value, Get get)
{
    // GetNextArrayItem moves a cursor kept in the value, so the caller has to reset it first, as
    // writeValueObject does; otherwise the items would start where an earlier reader stopped.
    json items = json::array();
    const std::size_t count = value.GetNumberOfArrayItems();
    for (std::size_t i = 0; i < count; ++i) {
        KvsType item = value.GetNextArrayItem();
        items.push_back(get(item));
    }
    return items;
}

// Integers are widened to 64 bits and floats to double, as the type name beside the data tells the
// reader what to narrow to. A float 0.1 is written as 0.10000000149011612, which reads back to the
// same float.
const std::unordered_map<Type, Writer>& writing_table()
{
    static const std::unordered_map<Type, Writer>& table = *new const std::unordered_map<Type, Writer>([] {
        std::unordered_map<Type, Writer> t;
        const Writer sint = [](KvsType& v) { return write_items(v, [](KvsType& i) { return json(i.GetSInt64()); }); };
        const Writer uint = [](KvsType& v) { return write_items(v, [](KvsType& i) { return json(i.GetUInt64()); }); };
        const Writer real = [](KvsType& v) { return write_items(v, [](KvsType& i) { return json(i.GetDouble()); }); };
        const Writer text = [](KvsType& v) { return write_items(v, [](KvsType& i) { return json(i.GetString()); }); };
        for (Type type : {Type::kSInt8, Type::kSInt16, Type::kSInt32, Type::kSInt64}) {
            t[type] = sint;
        }
        for (Type type : {Type::kUInt8, Type::kUInt16, Type::kUInt32, Type::kUInt64}) {
            t[type] = uint;
        }
        t[Type::kFloat] = real;
        t[Type::kDouble] = real;
        t[Type::kString] = text;
        t[Type::kBinary] = text;
        t[Type::kBool] = [](KvsType& v) { return write_items(v, [](KvsType& i) { return json(i.GetBool()); }); };
        // Each member becomes a full entry with its own key, value and checksum, one level deeper.
        t[Type::kObject] = [](KvsType& v) {
            return write_items(v, [](KvsType& member) { return JsonParser::writeObject(member); });
        };
        return t;
    }());
    return table;
}

} // namespace

template <typename T>
std::shared_ptr<KvsType> parse(const std::string& key, const nlohmann::json& data)
{
    auto value = std::make_shared<KvsType>(element_of<T>(data));
    value->SetKey(key);
    return value;
}

template <typename T>
std::shared_ptr<KvsType> parseArray(const std::string& key, const nlohmann::json& data)
{
    require_array(data);
    std::shared_ptr<KvsType> value;
    if (data.empty()) {
        // No element to construct from: a value of the element type without
        // items, which writes back as the same empty array.
        value = std::make_shared<KvsType>();
        // A default element is built just to learn which type tag belongs to T.
        value->impl().SetTypeImpl(KvsType(T{}).GetType());
        value->SetStatus(KvsType::Status::kSuccess);
    } else {
        for (const auto& element : data) {
            // The first element builds the value and thereby sets its type, the others are
            // appended: [1, 2, 3] is KvsType(1) followed by two additions. A one-element array is
            // therefore the same as a single value, and {"sint8[]": [5]} is written back as
            // {"sint8": 5}.
            if (!value) {
                value = std::make_shared<KvsType>(element_of<T>(element));
            } else {
                value->AddArrayItem(KvsType(element_of<T>(element)));
            }
        }
    }
    value->SetKey(key);
    return value;
}

// The templates are defined in this source file, so code in other source files can link only to
// the types instantiated here.
#define KVS_INSTANTIATE(T)                                                                                             \
    template std::shared_ptr<KvsType> parse<T>(const std::string&, const nlohmann::json&);                             \
    template std::shared_ptr<KvsType> parseArray<T>(const std::string&, const nlohmann::json&)
KVS_INSTANTIATE(signed char);
KVS_INSTANTIATE(short);
KVS_INSTANTIATE(int);
KVS_INSTANTIATE(long);
KVS_INSTANTIATE(unsigned char);
KVS_INSTANTIATE(unsigned short);
KVS_INSTANTIATE(unsigned int);
KVS_INSTANTIATE(unsigned long);
KVS_INSTANTIATE(bool);
KVS_INSTANTIATE(float);
KVS_INSTANTIATE(double);
KVS_INSTANTIATE(std::string);
#undef KVS_INSTANTIATE

// Takes the length from the end position and then restores the read position, so that the parser
// starts where the stream stood. An empty file counts as a store without values; the JSON parser
// would reject it.
bool isEmpty(std::istream& in)
{
    const auto position = in.tellg();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(position);
    return end == std::streampos(0);
}

// Binary and object values read from the text are stored values: they carry
// kSuccess like every other value read, so that a caller does not take them
// for an absent key.
std::shared_ptr<KvsType> JsonParser::parseBinary(const std::string& key, const nlohmann::json& data)
{
    auto value = std::make_shared<KvsType>();
    value->impl().SetTypeImpl(Type::kBinary);
    value->impl().AddStringItemImpl(data.get<std::string>());
    value->SetStatus(KvsType::Status::kSuccess);
    value->SetKey(key);
    return value;
}

std::shared_ptr<KvsType> JsonParser::parseBinaryArray(const std::string& key, const nlohmann::json& data)
{
    require_array(data);
    auto value = std::make_shared<KvsType>();
    // Set before the loop, so that an empty array still yields a binary value, just without items.
    value->impl().SetTypeImpl(Type::kBinary);
    for (const auto& element : data) {
        value->impl().AddStringItemImpl(element.get<std::string>());
    }
    value->SetStatus(KvsType::Status::kSuccess);
    value->SetKey(key);
    return value;
}

std::shared_ptr<KvsType> JsonParser::parseObjectArray(const std::string& key, const nlohmann::json& data)
{
    require_array(data);
    auto value = std::make_shared<KvsType>();
    for (const auto& element : data) {
        // Recurses for each member. A skipped member comes back as null and is left out, while an
        // exception, such as for too deep nesting, abandons the whole read.
        if (auto member = parseKVSType(element)) {
            value->impl().AddMemberImpl(*member);
        }
    }
    value->SetStatus(KvsType::Status::kSuccess);
    value->SetKey(key);
    return value;
}

std::shared_ptr<KvsType> JsonParser::parseValue(const std::string& key, const nlohmann::json& value)
{
    if (value.is_object() && value.empty()) {
        // Nothing names a type: the entry is skipped like an unknown type.
        detail::log_warn("type used in json keyvaluestorage is not supported: ");
        return nullptr;
    }
    // For anything but an object this raises the library's invalid-iterator
    // error, which fails the whole read.
    const std::string& name = value.begin().key();
    // Only the first member of the value object is used. The JSON library keeps members sorted by
    // name, so {"uint8": 1, "sint8": 2} is read as sint8 with 2, whatever the order in the text.
    const auto& table = reading_table();
    const auto reader = table.find(name);
    if (reader == table.end()) {
        detail::log_warn("type used in json keyvaluestorage is not supported: " + name);
        // Null means "skip this entry" to the callers, unlike an exception, which fails the read.
        return nullptr;
    }
    return reader->second(key, value.begin().value());
}

std::shared_ptr<KvsType> JsonParser::parseKVSType(const nlohmann::json& entry)
{
    const Level level("an object value nested more than 100 levels deep");
    // Anything but an object has neither member, so it is logged as missing "key,value," and
    // skipped rather than raising an error.
    const bool has_key = entry.is_object() && entry.contains("key");
    const bool has_value = entry.is_object() && entry.contains("value");
    if (!has_key || !has_value) {
        std::string missing;
        if (!has_key) {
            missing += "key,";
        }
        if (!has_value) {
            missing += "value,";
        }
        detail::log_info("incomplete object in json kvs file. skipping element. missing members: " + missing);
        return nullptr;
    }
    // A key that is not a string raises a type error and so fails the whole read, unlike a missing
    // key.
    const auto key = entry.at("key").get<std::string>();
    auto value = parseValue(key, entry.at("value"));
    if (value) {
        // The optional members are applied only to a value that could be built. Numbers go through
        // to_arith, so a version of 2.9 is taken as 2. The checksum is stored as given and not
        // compared with the data here.
        if (entry.contains("checksum")) {
            value->impl().SetChecksumImpl(to_arith<std::uint32_t>(entry.at("checksum")));
        }
        if (entry.contains("version")) {
            value->impl().SetVersionImpl(to_arith<std::uint16_t>(entry.at("version")));
        }
        if (entry.contains("update_method")) {
            value->impl().SetUpdateMethod(configuration_helper::daemon_protocol_definitions::update_method_str_to_enum(
                entry.at("update_method").get<std::string>()));
        }
    }
    return value;
}

KvsList JsonParser::parseKvsJson(std::istream& in)
{
    const std::string prefix = KVS_LOCATION("parseKvsJson") + "() : reading KeyValueStorage failed: ";
    if (!in.good()) {
        throw ExceptionPhysicalStorageError(prefix);
    }
    try {
        KvsList result;
        if (isEmpty(in)) {
            return result;
        }
        // The arguments are no callback, exceptions on, comments not ignored: malformed text or a
        // comment throws into the handler below.
        const json document = json::parse(in, nullptr, true, false);
        const auto visit = [&result](const json& entry) {
            if (auto value = parseKVSType(entry)) {
                result.push_back(std::move(value));
            }
        };
        // Looping over an object visits its member values and ignores their names, so {"x":
        // {"key": "a", "value": {"bool": true}}} yields the value "a". A null document gives an
        // empty list; any other scalar is passed on and skipped as incomplete.
        if (document.is_array() || document.is_object()) {
            for (const auto& entry : document) {
                visit(entry);
            }
        } else if (!document.is_null()) {
            visit(document);
        }
        return result;
    } catch (const std::exception& e) {
        // Callers see one exception type for syntax errors, wrong JSON types and refused nesting
        // alike. The values read so far are dropped, so a damaged file never yields a partial
        // list.
        throw ExceptionPhysicalStorageError(prefix + e.what());
    }
}

nlohmann::json JsonParser::writeObject(KvsType& value)
{
    const Level level("an object value nested more than 100 levels deep, or holding itself");
    // Has to come before the checksum is fetched below, so that the entry carries the one for the
    // current content. It changes the value, which is therefore taken by non-const reference.
    value.impl().updateChecksum();
    json entry = json::object();
    entry["key"] = value.GetKey();
    entry["value"] = writeValueObject(value);
    entry["checksum"] = value.impl().GetChecksumImpl();
    return entry;
}

nlohmann::json JsonParser::writeValueObject(KvsType& value)
{
    const Type type = value.GetType();
    const std::size_t count = value.GetNumberOfArrayItems();
    std::string name = KvsType::Impl::getKvsTypeAsString(type);
    // One item is written bare, any other count as an array: a uint8 value with 7 gives {"uint8":
    // 7}, with 7 and 8 {"uint8[]": [7, 8]}, without items {"uint8[]": []}.
    const bool single = type != Type::kObject && count == 1;
    if (!single) {
        name += "[]";
    }
    value.ResetArrayItemGetter();
    // A type without a writer makes at() throw, which render_kvs_json turns into a storage error.
    json data = writing_table().at(type)(value);
    if (single) {
        // The element lives inside `data`, so it is copied out before `data` is overwritten.
        data = json(data.at(0));
    }
    json result = json::object();
    result[name] = std::move(data);
    return result;
}

bool JsonParser::writeKvsJson(const KvsList& values, std::ostream& out)
{
    if (!out.good()) {
        throw ExceptionPhysicalStorageError(KVS_LOCATION("writeKvsJson") +
                                            "() : writing kvs object to the storage failed: ");
    }
    // The whole text is rendered before the first byte goes out, so a value that cannot be written
    // leaves the stream untouched.
    const std::string text = render_kvs_json(values);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

std::string JsonParser::render_kvs_json(const KvsList& values)
{
    try {
        json document = json::array();
        for (const auto& value : values) {
            // Null pointers in the list are passed over and leave no entry in the file.
            if (value) {
                document.push_back(writeObject(*value));
            }
        }
        // dump throws for a string that is not valid UTF-8; like a refused nesting depth, this
        // reaches the caller as a storage error.
        return document.dump(4);
    } catch (const std::exception& e) {
        throw ExceptionPhysicalStorageError(std::string("failed to write object to storage: ") + e.what());
    }
}

} // namespace ara::per
