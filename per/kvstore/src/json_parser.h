#pragma once

#include <iosfwd>
#include <list>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ara/per/kvs_type.h"

namespace ara::per {

using KvsList = std::list<std::shared_ptr<KvsType>>;

// Reader and writer of the key-value JSON text: an array of entries
// {"checksum", "key", "value": {"<type name>[[]]": data}}.
class JsonParser {
public:
    // Accepted entries in text order; ExceptionPhysicalStorageError when the
    // stream is not good or the text is not valid key-value JSON.
    static KvsList parseKvsJson(std::istream& in);
    // Builds the whole text before writing it in one go. Recomputes and
    // stores the checksum of every written value.
    static bool writeKvsJson(const KvsList& values, std::ostream& out);
    // The text writeKvsJson writes, for callers that write it themselves.
    static std::string render_kvs_json(const KvsList& values);

    static std::shared_ptr<KvsType> parseKVSType(const nlohmann::json& entry);
    static std::shared_ptr<KvsType> parseValue(const std::string& key, const nlohmann::json& value);
    static std::shared_ptr<KvsType> parseBinary(const std::string& key, const nlohmann::json& data);
    static std::shared_ptr<KvsType> parseBinaryArray(const std::string& key, const nlohmann::json& data);
    static std::shared_ptr<KvsType> parseObjectArray(const std::string& key, const nlohmann::json& data);
    static nlohmann::json writeObject(KvsType& value);
    static nlohmann::json writeValueObject(KvsType& value);
};

template <typename T>
std::shared_ptr<KvsType> parse(const std::string& key, const nlohmann::json& data);
template <typename T>
std::shared_ptr<KvsType> parseArray(const std::string& key, const nlohmann::json& data);

// Whether the stream has zero length; the read position is kept.
bool isEmpty(std::istream& in);

} // namespace ara::per
