/*
 * Keeps a URI both as pattern-checked text in Value and in parsed form in ara::rest::Uri, changing
 * the two together.
 */
#include "wexa/format/uri.h"

#include "ara/rest/ogm/scalars.h"

namespace wexa::format {

Uri::Uri() : Value(re), ara::rest::Uri(ara::rest::GetDefaultAllocator()) {}

Uri::Uri(const std::string& text) : Value(re), ara::rest::Uri(ara::rest::GetDefaultAllocator())
{
    // Value's own text constructor would fill only the text half; this call parses as well.
    Uri::SetValue(text);
}

Uri::Uri(const ara::rest::Uri& uri) : Value(uri.ToString(false), re), ara::rest::Uri(uri, ara::rest::GetDefaultAllocator())
{
}

Uri::Uri(const Uri& other) : Value(other), ara::rest::Uri(other, ara::rest::GetDefaultAllocator()) {}

Uri& Uri::operator=(const Uri& other)
{
    Value::operator=(other);
    ara::rest::Uri::operator=(other);
    return *this;
}

// Checked in full before anything is stored or anyone is told.
void Uri::SetValue(const std::string& text)
{
    Validate(text);
    // Parsed into a local first, so a throw from SetUri leaves both halves unchanged.
    ara::rest::Uri parsed(ara::rest::GetDefaultAllocator());
    parsed.SetUri(text);
    StoreText(text);
    static_cast<ara::rest::Uri&>(*this) = std::move(parsed);
    Notify(text);
}

void Uri::Update(const ara::rest::ogm::String& text) { SetValue(text.GetValue()); }

} // namespace wexa::format
