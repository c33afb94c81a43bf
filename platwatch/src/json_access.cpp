#include "json_access.h"

#include <nlohmann/json.hpp>

namespace platwatch {
namespace {

using Json = nlohmann::json;
using Document = std::shared_ptr<const Json>;

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

bool is_int(const Json& value) { return value.is_number_integer(); }

// Each getter's accepted types, so keyed and indexed lookups agree.
template <typename T>
struct Accept;
template <>
struct Accept<std::int64_t> {
    static bool ok(const Json& v) { return is_int(v); }
    static std::int64_t get(const Json& v)
    {
        return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
    }
};
template <>
struct Accept<double> {
    static bool ok(const Json& v) { return v.is_number_float(); }
    static double get(const Json& v) { return v.get<double>(); }
};
template <>
struct Accept<std::string> {
    static bool ok(const Json& v) { return v.is_string(); }
    static std::string get(const Json& v) { return v.get<std::string>(); }
};
template <>
struct Accept<bool> {
    static bool ok(const Json& v) { return v.is_boolean(); }
    static bool get(const Json& v) { return v.get<bool>(); }
};

const Json* member(const Json& node, const std::string& key)
{
    if (!node.is_object()) {
        return nullptr;
    }
    const auto found = node.find(key);
    return found == node.end() ? nullptr : &*found;
}

class NlohmannJsonArray;

class NlohmannJsonObject final : public IJsonObject {
public:
    NlohmannJsonObject(Document document, const Json* node) : m_document(std::move(document)), m_node(node) {}

    bool has_key(const std::string& key) const override { return member(*m_node, key) != nullptr; }

    std::shared_ptr<IJsonObject> get_object(const std::string& key) const override
    {
        const auto* value = member(*m_node, key);
        if (value == nullptr || !value->is_object()) {
            throw JsonException("Couldn't get object " + quoted(key));
        }
        return std::make_shared<NlohmannJsonObject>(m_document, value);
    }

    std::shared_ptr<IJsonObject> get_sub_object(const std::vector<std::string>& path) const override
    {
        return std::make_shared<NlohmannJsonObject>(m_document, walk(path));
    }

    std::shared_ptr<IJsonArray> get_array(const std::string& key) const override;
    std::shared_ptr<IJsonArray> get_array_in_sub_object(const std::string& key,
                                                        const std::vector<std::string>& path) const override;

    std::int64_t get_int(const std::string& key) const override { return scalar<std::int64_t>(key, "int"); }
    double get_float(const std::string& key) const override { return scalar<double>(key, "float"); }
    std::string get_string(const std::string& key) const override { return scalar<std::string>(key, "string"); }
    bool get_bool(const std::string& key) const override { return scalar<bool>(key, "bool"); }

private:
    template <typename T>
    T scalar(const std::string& key, const char* kind) const
    {
        const auto* value = member(*m_node, key);
        if (value == nullptr || !Accept<T>::ok(*value)) {
            throw JsonException(std::string("Couldn't get ") + kind + " " + quoted(key));
        }
        return Accept<T>::get(*value);
    }

    const Json* walk(const std::vector<std::string>& path) const
    {
        const Json* current = m_node;
        for (const auto& key : path) {
            const auto* next = member(*current, key);
            if (next == nullptr || !next->is_object()) {
                throw JsonException("Couldn't get (sub)object " + quoted(key));
            }
            current = next;
        }
        return current;
    }

    Document m_document;
    const Json* m_node;
};

class NlohmannJsonArray final : public IJsonArray {
public:
    NlohmannJsonArray(Document document, const Json* node) : m_document(std::move(document)), m_node(node) {}

    std::size_t size() const override { return m_node->size(); }

    std::shared_ptr<IJsonObject> get_object(std::size_t index) const override
    {
        const auto* value = at(index);
        if (value == nullptr || !value->is_object()) {
            throw JsonException("Couldn't get object with index: " + std::to_string(index));
        }
        return std::make_shared<NlohmannJsonObject>(m_document, value);
    }

    std::shared_ptr<IJsonArray> get_array(std::size_t index) const override
    {
        const auto* value = at(index);
        if (value == nullptr || !value->is_array()) {
            throw JsonException("Couldn't get array with index: " + std::to_string(index));
        }
        return std::make_shared<NlohmannJsonArray>(m_document, value);
    }

    std::int64_t get_int(std::size_t index) const override { return scalar<std::int64_t>(index, "int"); }
    double get_float(std::size_t index) const override { return scalar<double>(index, "float"); }
    std::string get_string(std::size_t index) const override { return scalar<std::string>(index, "string"); }
    bool get_bool(std::size_t index) const override { return scalar<bool>(index, "bool"); }

private:
    const Json* at(std::size_t index) const { return index < m_node->size() ? &(*m_node)[index] : nullptr; }

    template <typename T>
    T scalar(std::size_t index, const char* kind) const
    {
        const auto* value = at(index);
        if (value == nullptr || !Accept<T>::ok(*value)) {
            throw JsonException(std::string("Couldn't get ") + kind + " with index: " + std::to_string(index));
        }
        return Accept<T>::get(*value);
    }

    Document m_document;
    const Json* m_node;
};

std::shared_ptr<IJsonArray> NlohmannJsonObject::get_array(const std::string& key) const
{
    const auto* value = member(*m_node, key);
    if (value == nullptr || !value->is_array()) {
        throw JsonException("Couldn't get array " + quoted(key));
    }
    return std::make_shared<NlohmannJsonArray>(m_document, value);
}

std::shared_ptr<IJsonArray> NlohmannJsonObject::get_array_in_sub_object(const std::string& key,
                                                                        const std::vector<std::string>& path) const
{
    const auto* value = member(*walk(path), key);
    if (value == nullptr || !value->is_array()) {
        throw JsonException("Couldn't get array " + quoted(key) + " from subobjects");
    }
    return std::make_shared<NlohmannJsonArray>(m_document, value);
}

class NlohmannJsonParser final : public IJsonParser {
public:
    std::shared_ptr<IJsonObject> parse(std::istream& input) const override
    {
        try {
            auto document = std::make_shared<const Json>(Json::parse(input, nullptr, true, false));
            return std::make_shared<NlohmannJsonObject>(document, document.get());
        } catch (const Json::exception& error) {
            // A number too large for a double is refused as out of range, not
            // as a parse error; to the caller both are a text it cannot use.
            throw JsonException(std::string("Couldn't parse jsonInput: ") + error.what());
        }
    }
};

} // namespace

std::shared_ptr<IJsonParser> make_json_parser() { return std::make_shared<NlohmannJsonParser>(); }

} // namespace platwatch
