#ifndef SFW_UTIL_JSONTOOLS_H
#define SFW_UTIL_JSONTOOLS_H

// Small shared tools over Poco's JSON model.

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Json {
namespace Certificate {
extern const std::string CRLF;
extern const std::string LF;
extern const std::string NEWLINE_ESCAPE;
extern const std::string CERT_TAG;
extern const std::string QUOTATION_MARK;
}  // namespace Certificate
}  // namespace Json

namespace Util {

class JSONTools {
public:
    // True when the value holds an array (by value or as Array::Ptr); *out,
    // when given, then points at it for as long as the value lives.
    static bool testJsonArray(const Poco::Dynamic::Var& jsonElement, const Poco::JSON::Array** out_pJsonArray);
    static bool testJsonObject(const Poco::Dynamic::Var& jsonElement, const Poco::JSON::Object** out_pJsonObject);
    static const Poco::JSON::Array* extractJsonArray(const Poco::Dynamic::Var& jsonElement);
    static const Poco::JSON::Object* extractJsonObject(const Poco::Dynamic::Var& jsonElement);

    // False, the target untouched, on a syntax or JSON error. A valid text
    // whose top level is not an object throws Poco::BadCastException.
    static bool parseJSONString(const std::string& input, Poco::JSON::Object::Ptr& jsonObject);

    static Poco::JSON::Object::Ptr createWexaObject(const std::string& id, const std::string& name, const std::string& uri);

    static void addJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<std::string>& values);
    static void addJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<double>& values);
    static void addJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<int>& values);
    static void addJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<bool>& values);
    static void addJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<Poco::JSON::Object::Ptr>& values);

    // Replaces the raw line breaks inside the "certificate" value with "#",
    // so that a PEM block pasted into JSON parses.
    static void escapeMultilinesInCertJson(std::string& json);
    // Undoes that escape inside the "certificate" value only: a "#" anywhere
    // else in the text is data and stays.
    static void unescapeMultilinesInCertJson(std::string& json);

private:
    JSONTools() = delete;
};

template <class T>
void addAsJsonArray(Poco::JSON::Object* inout_pJsonObject, const std::string& name, const std::vector<T>& values)
{
    if (inout_pJsonObject == nullptr) {
        return;
    }
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (const auto& value : values) {
        array->add(T(value));
    }
    inout_pJsonObject->set(name, array);
}

// Replaces every oldValue that starts at or before `end`, searching from
// `start`; `end` follows the text it pointed at as replacements change the
// length. An empty oldValue changes nothing.
void replaceStringInString(std::string& subject, const std::string& oldValue, const std::string& newValue,
                           uint32_t start, uint32_t end);

}  // namespace Util
}  // namespace Wexa

#endif
