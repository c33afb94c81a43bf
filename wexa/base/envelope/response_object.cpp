/*
 * Assembles the reply envelope on top of the status graph: the object taken from the StatusObject
 * becomes the root, and data, paging and service are appended to it as members. Both constructors
 * reach MakeEnvelope through an Init overload, which differ only in whether data is an object or
 * an array. The setters and the stream operator go through GetOGM, so they must run before ToOGM
 * gives the root away.
 */
#include "wexa/response_object.h"

#include <ostream>
#include <stdexcept>

#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "envelope/nodes.h"

namespace wexa {
namespace {

template <typename Data>
ara::rest::Pointer<ara::rest::ogm::Object> MakeEnvelope(ara::rest::Pointer<StatusObject> status,
                                                        ara::rest::Pointer<Data> data)
{
    // No status, or one whose graph went elsewhere, would leave an
    // envelope without "status", which no client accepts.
    auto root = status ? status->ToOGM() : ara::rest::Pointer<ara::rest::ogm::Object>();
    if (!root) {
        throw std::domain_error("Object graph model cannot be null");
    }
    // Null data adds no member at all, so a client sees the key missing rather than a null value.
    if (data) {
        root->Append(impl::MakeValueField("data", std::move(data)));
    }
    return root;
}

} // namespace

ResponseObject::ResponseObject(ara::rest::Pointer<StatusObject> status,
                               ara::rest::Pointer<ara::rest::ogm::Object> data)
    : m_ogm(Init(std::move(status), std::move(data)))
{
}

ResponseObject::ResponseObject(ara::rest::Pointer<StatusObject> status, ara::rest::Pointer<ara::rest::ogm::Array> data)
    : m_ogm(Init(std::move(status), std::move(data)))
{
}

ResponseObject::~ResponseObject() = default;

ara::rest::Pointer<ara::rest::ogm::Object> ResponseObject::Init(ara::rest::Pointer<StatusObject> status,
                                                                ara::rest::Pointer<ara::rest::ogm::Object> data)
{
    return MakeEnvelope(std::move(status), std::move(data));
}

ara::rest::Pointer<ara::rest::ogm::Object> ResponseObject::Init(ara::rest::Pointer<StatusObject> status,
                                                                ara::rest::Pointer<ara::rest::ogm::Array> data)
{
    return MakeEnvelope(std::move(status), std::move(data));
}

// Throws instead of dereferencing null once ToOGM has moved the root out.
ara::rest::ogm::Object& ResponseObject::GetOGM() const
{
    if (!m_ogm) {
        throw std::domain_error("Object graph model cannot be null");
    }
    return *m_ogm;
}

ara::rest::Pointer<ara::rest::ogm::Object> ResponseObject::ToOGM()
{
    return std::move(m_ogm);
}

void ResponseObject::SetPagingObject(const ara::rest::Pointer<PagingObject>& paging)
{
    // Fetched before paging is touched: if the root is gone, this throws while paging still has
    // its graph.
    auto& root = GetOGM();
    // Removing first makes a second call replace the member instead of adding a duplicate, and
    // makes a null argument clear it.
    impl::RemoveMember(root, "paging");
    if (!paging) {
        return;
    }
    // Empties the caller's PagingObject despite the const reference. Setting the same one again
    // removes the member and has no graph left to put back.
    if (auto graph = paging->ToOGM()) {
        root.Append(impl::MakeValueField("paging", std::move(graph)));
    }
}

void ResponseObject::SetServiceObject(const ara::rest::Pointer<ara::rest::ogm::Object>& service)
{
    auto& root = GetOGM();
    impl::RemoveMember(root, "service");
    if (service) {
        // A deep copy, unlike paging: the caller keeps its graph and can attach it to further
        // responses.
        root.Append(impl::MakeValueField("service", ara::rest::ogm::Copy(*service, ara::rest::GetDefaultAllocator())));
    }
}

std::ostream& operator<<(std::ostream& out, const ResponseObject& response)
{
    return out << ara::rest::ogm::Get<ara::rest::ogm::String>(response.GetOGM(), "status").GetValue();
}

} // namespace wexa
