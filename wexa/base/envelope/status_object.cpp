/*
 * Holds the status graph that later serves as the root of a response envelope. The default
 * constructor yields a lone status "ok"; the other yields "error" with message and code.
 * ErrorStatus uses only the second form, so the members its accessors look up by name are there
 * from construction.
 */
#include "wexa/status_object.h"

#include <stdexcept>

#include "ara/rest/ogm/get.h"
#include "envelope/nodes.h"

namespace wexa {

StatusObject::StatusObject() : m_ogm(Init()) {}

StatusObject::StatusObject(const std::string& message, long code) : m_ogm(Init(message, code)) {}

ara::rest::Pointer<ara::rest::ogm::Object> StatusObject::Init()
{
    auto object = impl::MakeObject();
    object->Append(impl::MakeStringField("status", "ok"));
    return object;
}

ara::rest::Pointer<ara::rest::ogm::Object> StatusObject::Init(const std::string& message, long code)
{
    auto object = impl::MakeObject();
    object->Append(impl::MakeStringField("status", "error"));
    object->Append(impl::MakeStringField("message", message));
    object->Append(impl::MakeIntField("code", code));
    return object;
}

ara::rest::ogm::Object& StatusObject::GetOGM() const
{
    if (!m_ogm) {
        throw std::domain_error("Object graph model cannot be null");
    }
    return *m_ogm;
}

// Gives up the graph for good. Once an envelope has been built from this status, GetOGM throws,
// and so do the ErrorStatus getters and setters.
ara::rest::Pointer<ara::rest::ogm::Object> StatusObject::ToOGM()
{
    return std::move(m_ogm);
}

ErrorStatus::ErrorStatus(const std::string& message, long code) : StatusObject(message, code) {}

std::string ErrorStatus::GetMessage() const
{
    return ara::rest::ogm::Get<ara::rest::ogm::String>(GetOGM(), "message").GetValue();
}

// Const covers only the pointer: the String node inside the graph is changed in place, so the new
// text is what ToOGM later hands over.
void ErrorStatus::SetMessage(const std::string& message) const
{
    ara::rest::ogm::Set(ara::rest::ogm::Get<ara::rest::ogm::String>(GetOGM(), "message"), message);
}

long ErrorStatus::GetCode() const
{
    return ara::rest::ogm::Get<ara::rest::ogm::Int>(GetOGM(), "code").GetValue();
}

void ErrorStatus::SetCode(long code) const
{
    ara::rest::ogm::Set(ara::rest::ogm::Get<ara::rest::ogm::Int>(GetOGM(), "code"), code);
}

} // namespace wexa
