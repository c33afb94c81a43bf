#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/util/WildcardPattern.h"

#include "DbLog.h"

namespace Wexa {
namespace DBData {
namespace Index {

namespace {

bool textOfIndexedValue(const Poco::Dynamic::Var& var, std::string& out)
{
    try {
        out = var.convert<std::string>();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

SimpleValue::SimpleValue(const Poco::Dynamic::Var& var) : value(var)
{
    if (!value.isEmpty()) {
        m_kind = textOfIndexedValue(value, m_orderText) ? Text : NoText;
    }
}

bool SimpleValue::operator<(const SimpleValue& other) const
{
    if (m_kind != other.m_kind) {
        return m_kind < other.m_kind;
    }
    return m_kind == Text && m_orderText < other.m_orderText;
}

bool SimpleValue::match(const SimpleValue& probe) const
{
    if (m_kind != probe.m_kind) {
        return false;
    }
    return m_kind == Empty || (m_kind == Text && m_orderText == probe.m_orderText);
}

bool SimpleValue::match(const Poco::RegularExpression& expression) const
{
    if (svalue.isNull()) {
        Poco::Dynamic::Var text = value;
        Attribute::convertToString(text);
        svalue = text.isEmpty() ? std::string() : text.extract<std::string>();
    }
    const std::string& text = svalue.value();
    return !text.empty() && expression.match(text, 0);
}

ArrayValue::ArrayValue(const Poco::Dynamic::Var& var)
{
    if (var.isEmpty()) {
        SFW_DB_TRACE("Initialise ArrayValue with empty value");
        return;
    }
    const AttributeValue::ValueArrayPtr& array = var.extract<AttributeValue::ValueArrayPtr>();
    if (array.isNull()) {
        SFW_DB_TRACE("Initialise ArrayValue with empty value");
        return;
    }
    values.reserve(array->size());
    for (const Poco::Dynamic::Var& element : *array) {
        values.emplace_back(element);
    }
}

bool ArrayValue::operator<(const ArrayValue& other) const
{
    return std::lexicographical_compare(values.begin(), values.end(), other.values.begin(), other.values.end());
}

bool ArrayValue::match(const SimpleValue& probe) const
{
    return std::any_of(values.begin(), values.end(), [&probe](const SimpleValue& v) { return v.match(probe); });
}

bool ArrayValue::match(const Poco::RegularExpression& expression) const
{
    return std::any_of(values.begin(), values.end(),
                       [&expression](const SimpleValue& v) { return v.match(expression); });
}

namespace {

void appendLiteral(std::string& pattern, const std::string& text)
{
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           static_cast<unsigned char>(c) >= 0x80;
        if (plain) {
            pattern += c;
        } else if (c == '\0') {
            pattern += "\\x00";
        } else {
            // Everything else stands for itself, quoted.
            pattern += '\\';
            pattern += c;
        }
    }
}

}  // namespace

std::string searchPattern(const std::string& searchValue)
{
    // The literal parts between the wildcards. Each middle part is taken at
    // its first place after the one before, which never loses a match, and
    // the atomic group keeps the matcher from trying the others: a value
    // full of wildcards costs one pass over the text, not a backtracking
    // search that ends in PCRE's match limit.
    // The wildcards are read as in every other layer: "%" or "%25" (taken
    // whole), a run of them one wildcard.
    const Util::WildcardPattern tokens(searchValue);
    const std::vector<std::string>& parts = tokens.literalParts();
    std::string pattern = "(?s)";
    appendLiteral(pattern, parts.front());
    if (parts.size() == 1) {
        return pattern;
    }
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!parts[i].empty()) {
            pattern += "(?>.*?";
            appendLiteral(pattern, parts[i]);
            pattern += ")";
        }
    }
    pattern += ".*";
    appendLiteral(pattern, parts.back());
    pattern += "\\z";
    return pattern;
}

}  // namespace Index

IAttributeIndex::IAttributeIndex(const Attribute::Ptr& attribute) : m_attribute(attribute)
{
    if (m_attribute.isNull()) {
        throw Poco::NullPointerException("attribute index without attribute");
    }
}

IAttributeIndex::~IAttributeIndex() = default;

bool IAttributeIndex::sameAttribute(const AttributeValue& attrValue) const
{
    return attrValue.getName() == m_attribute->getName() && attrValue.getType() == m_attribute->getType();
}

void IAttributeIndex::printLogError(const std::string& text)
{
    SFW_DB_ERROR(text);
}

}  // namespace DBData
}  // namespace Wexa
