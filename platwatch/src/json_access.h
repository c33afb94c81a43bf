#pragma once

// Read-only, strict views on a parsed JSON document: every lookup returns a
// value of exactly the asked type or throws JsonException naming the key or
// index. Views share the document, so a view outlives the parser and the
// views it came from.

#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platwatch {

class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IJsonArray;

class IJsonObject {
public:
    virtual ~IJsonObject() = default;
    virtual bool has_key(const std::string& key) const = 0;
    virtual std::shared_ptr<IJsonObject> get_object(const std::string& key) const = 0;
    virtual std::shared_ptr<IJsonObject> get_sub_object(const std::vector<std::string>& path) const = 0;
    virtual std::shared_ptr<IJsonArray> get_array(const std::string& key) const = 0;
    virtual std::shared_ptr<IJsonArray> get_array_in_sub_object(const std::string& key,
                                                                const std::vector<std::string>& path) const = 0;
    virtual std::int64_t get_int(const std::string& key) const = 0;
    virtual double get_float(const std::string& key) const = 0;
    virtual std::string get_string(const std::string& key) const = 0;
    virtual bool get_bool(const std::string& key) const = 0;
};

class IJsonArray {
public:
    virtual ~IJsonArray() = default;
    virtual std::size_t size() const = 0;
    virtual std::shared_ptr<IJsonObject> get_object(std::size_t index) const = 0;
    virtual std::shared_ptr<IJsonArray> get_array(std::size_t index) const = 0;
    virtual std::int64_t get_int(std::size_t index) const = 0;
    virtual double get_float(std::size_t index) const = 0;
    virtual std::string get_string(std::size_t index) const = 0;
    virtual bool get_bool(std::size_t index) const = 0;
};

class IJsonParser {
public:
    virtual ~IJsonParser() = default;
    // The whole stream as one JSON text; JsonException "Couldn't parse
    // jsonInput: ..." when it is not.
    virtual std::shared_ptr<IJsonObject> parse(std::istream& input) const = 0;
};

std::shared_ptr<IJsonParser> make_json_parser();

} // namespace platwatch
