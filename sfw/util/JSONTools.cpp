/*
 * Reads arrays and objects out of Poco JSON values, builds small ones, and swaps line breaks
 * inside certificate text. The type tests and extractors go through heldValue and return borrowed
 * pointers, to be used while the Var still holds its value. The escape pair works on the raw JSON
 * text without parsing it: certificateValueBounds finds the quotes around the value, and
 * replaceStringInString changes what lies between them.
 */
#include "sfw/util/JSONTools.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

namespace Wexa {
namespace Json {
namespace Certificate {
const std::string CRLF = "\r\n";
const std::string LF = "\n";
// Stands for a line break inside the value. Unescaping turns each one there into LF, so the value
// must have no # of its own.
const std::string NEWLINE_ESCAPE = "#";
const std::string CERT_TAG = "certificate";
const std::string QUOTATION_MARK = "\"";
}  // namespace Certificate
}  // namespace Json

namespace Util {

namespace {

// A Var can hold a T itself or a SharedPtr to one, and both forms give a plain pointer. Another
// type, an empty Var or a null SharedPtr gives null.
template <class T>
const T* heldValue(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(T)) {
        return &value.extract<T>();
    }
    if (value.type() == typeid(Poco::SharedPtr<T>)) {
        return value.extract<Poco::SharedPtr<T>>().get();
    }
    return nullptr;
}

// The quotes around the value of the first "certificate" member: a is the
// opening quote, b the closing one. False when the text has no such value.
bool certificateValueBounds(const std::string& json, std::string::size_type& a, std::string::size_type& b)
{
    using namespace Json::Certificate;
    // In {"certificate":"AB"} the tag is found at 2, the quote closing the key at 13, and the
    // value's quotes at a = 15 and b = 18.
    std::string::size_type tag = json.find(CERT_TAG);
    if (tag == std::string::npos) {
        return false;
    }
    std::string::size_type keyClose = json.find(QUOTATION_MARK, tag + CERT_TAG.size());
    if (keyClose == std::string::npos) {
        return false;
    }
    a = json.find(QUOTATION_MARK, keyClose + 1);
    if (a == std::string::npos) {
        return false;
    }
    b = json.find(QUOTATION_MARK, a + 1);
    return b != std::string::npos;
}

}  // namespace

bool JSONTools::testJsonArray(const Poco::Dynamic::Var& jsonElement, const Poco::JSON::Array** out)
{
    const Poco::JSON::Array* array = heldValue<Poco::JSON::Array>(jsonElement);
    if (array == nullptr) {
        return false;
    }
    // `out` may be null when only the answer matters; when the answer is false it is left
    // unchanged.
    if (out != nullptr) {
        *out = array;
    }
    return true;
}

bool JSONTools::testJsonObject(const Poco::Dynamic::Var& jsonElement, const Poco::JSON::Object** out)
{
    const Poco::JSON::Object* object = heldValue<Poco::JSON::Object>(jsonElement);
    if (object == nullptr) {
        return false;
    }
    if (out != nullptr) {
        *out = object;
    }
    return true;
}

const Poco::JSON::Array* JSONTools::extractJsonArray(const Poco::Dynamic::Var& jsonElement)
{
    return heldValue<Poco::JSON::Array>(jsonElement);
}

const Poco::JSON::Object* JSONTools::extractJsonObject(const Poco::Dynamic::Var& jsonElement)
{
    return heldValue<Poco::JSON::Object>(jsonElement);
}

bool JSONTools::parseJSONString(const std::string& input, Poco::JSON::Object::Ptr& jsonObject)
{
    Poco::Dynamic::Var result;
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler);
        result = parser.parse(input);
    } catch (const Poco::SyntaxException&) {
        return false;
    } catch (const Poco::JSON::JSONException&) {
        return false;
    }
    // Assigned only after parsing succeeded, so a syntax error leaves the caller's pointer as it
    // was.
    jsonObject = result.extract<Poco::JSON::Object::Ptr>();
    return true;
}

Poco::JSON::Object::Ptr JSONTools::createWexaObject(const std::string& id, const std::string& name, const std::string& uri)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    object->set("id", id);
    object->set("name", name);
    object->set("uri", uri);
    return object;
}

// Each overload fixes one element type and forwards to the shared addAsJsonArray.
void JSONTools::addJsonArray(Poco::JSON::Object* o, const std::string& name, const std::vector<std::string>& values)
{
    addAsJsonArray(o, name, values);
}

void JSONTools::addJsonArray(Poco::JSON::Object* o, const std::string& name, const std::vector<double>& values)
{
    addAsJsonArray(o, name, values);
}

void JSONTools::addJsonArray(Poco::JSON::Object* o, const std::string& name, const std::vector<int>& values)
{
    addAsJsonArray(o, name, values);
}

void JSONTools::addJsonArray(Poco::JSON::Object* o, const std::string& name, const std::vector<bool>& values)
{
    addAsJsonArray(o, name, values);
}

void JSONTools::addJsonArray(Poco::JSON::Object* o, const std::string& name, const std::vector<Poco::JSON::Object::Ptr>& values)
{
    addAsJsonArray(o, name, values);
}

void JSONTools::escapeMultilinesInCertJson(std::string& json)
{
    using namespace Json::Certificate;
    std::string::size_type a = 0;
    std::string::size_type b = 0;
    if (!certificateValueBounds(json, a, b)) {
        return;
    }
    // One CRLF anywhere in the text makes CRLF the break to replace; otherwise it is LF. Replacing
    // just the LF of a CRLF would leave a carriage return before each #.
    const std::string& lineBreak = json.find(CRLF) != std::string::npos ? CRLF : LF;
    replaceStringInString(json, lineBreak, NEWLINE_ESCAPE, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

void JSONTools::unescapeMultilinesInCertJson(std::string& json)
{
    using namespace Json::Certificate;
    std::string::size_type a = 0;
    std::string::size_type b = 0;
    if (!certificateValueBounds(json, a, b)) {
        return;
    }
    // Breaks come back as LF, whichever kind was escaped.
    replaceStringInString(json, NEWLINE_ESCAPE, LF, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

// Replaces matches that begin from `start` up to and including `end`, both positions in the text
// as passed in. With CRLF to # on "a\r\nb\r\nc" and end = 6 (the c), the first replacement at 1
// moves the end to 5 and the second at 3 moves it to 4, where the c now stands.
void replaceStringInString(std::string& subject, const std::string& oldValue, const std::string& newValue,
                           uint32_t start, uint32_t end)
{
    // An empty search text matches at every position; with an empty replacement the loop would
    // never move on.
    if (oldValue.empty()) {
        return;
    }
    // Positions are kept wide: `end` may move past 32 bits' worth while the
    // replacements grow the text.
    std::string::size_type last = end;
    std::string::size_type pos = subject.find(oldValue, start);
    while (pos != std::string::npos && pos <= last) {
        subject.replace(pos, oldValue.size(), newValue);
        // `end` inside the replaced text now points at its start; past it,
        // it moves by the change of length (never below zero when the text
        // shrinks).
        last = last < pos + oldValue.size() ? pos : last - oldValue.size() + newValue.size();
        // Searching resumes behind the inserted text, so a new value that contains the old one is
        // not replaced again.
        pos = subject.find(oldValue, pos + newValue.size());
    }
}

}  // namespace Util
}  // namespace Wexa
