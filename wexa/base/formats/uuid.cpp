#include "wexa/format/uuid.h"

#include "ara/rest/ogm/scalars.h"

namespace wexa::format {

Uuid::Uuid() : Value(re) {}

Uuid::Uuid(const std::string& text) : Value(re)
{
    Uuid::SetValue(text);
}

Uuid::Uuid(const ara::rest::Uuid& uuid) : Value(uuid.ToString(), re), ara::rest::Uuid(uuid) {}

// Checked in full before anything is stored or anyone is told.
void Uuid::SetValue(const std::string& text)
{
    Validate(text);
    ara::rest::Uuid parsed;
    parsed.FromString(text);
    StoreText(text);
    static_cast<ara::rest::Uuid&>(*this) = parsed;
    Notify(text);
}

void Uuid::Update(const ara::rest::ogm::String& text) { SetValue(text.GetValue()); }

} // namespace wexa::format
