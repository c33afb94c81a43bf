#include "http/reply_header_impl.h"

#include <algorithm>

#include "ara/rest/util/string_util.h"

namespace ara::rest::impl {
namespace {

// The deleter hands over the base's address; the object's own address
// differs (KeptUri comes first).
void destroy_reply_header(void* base, Allocator* allocator)
{
    auto* header = static_cast<ReplyHeaderImpl*>(static_cast<ReplyHeader*>(base));
    Delete<ReplyHeaderImpl>(static_cast<void*>(header), allocator);
}

// The first of repeated names wins, and a later one is dropped unchecked.
// Asked of the response's earlier fields, not of the header's map: names
// mostly differ in length, and a map search takes the field lock.
bool named_before(const net::HttpMessage& response, net::HttpMessage::const_iterator field)
{
    const std::string& name = field->GetName();
    return std::any_of(response.begin(), field, [&](const net::HttpHeader& earlier) {
        return earlier.GetName().size() == name.size() && util::StringUtil::CiCompare(earlier.GetName(), name);
    });
}

} // namespace

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const Header::FieldMap& fields)
    : ReplyHeader(status, uri)
{
    for (const auto& [name, value] : fields) {
        Set(name, value);
    }
}

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, const Uri& uri, const net::HttpMessage& response)
    : ReplyHeader(status, uri)
{
    for (auto field = response.begin(); field != response.end(); ++field) {
        if (!named_before(response, field)) {
            Set(field->GetName(), field->GetValue());
        }
    }
}

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, std::shared_ptr<const Uri> uri, Parsed parsed)
    : KeptUri{std::move(uri)}, ReplyHeader(status, LastingUri{*kept})
{
    net::HttpMessage& response = parsed.response;
    // Repeats are told first, from the last field back, while every earlier
    // name is still there; a parsed name is never empty, so an emptied one
    // marks a field to drop.
    for (auto field = response.end(); field != response.begin();) {
        --field;
        if (named_before(response, field)) {
            field->SetName(std::string());
        }
    }
    for (auto& field : response) {
        if (!field.GetName().empty()) {
            StoreCheckedField(field.TakeName(), field.TakeValue());
        }
    }
}

ReplyHeaderImpl::~ReplyHeaderImpl() = default;

Pointer<ReplyHeader> MakeReplyHeader(Allocator* allocator, std::uint16_t status, std::shared_ptr<const Uri> uri,
                                     ReplyHeaderImpl::Parsed parsed)
{
    Deleter<ReplyHeader, StdAllocator<ReplyHeader>> deleter(StdAllocator<ReplyHeader>(allocator),
                                                            &destroy_reply_header);
    auto made = MakePointer<ReplyHeaderImpl>(allocator, status, std::move(uri), parsed);
    return Pointer<ReplyHeader>(made.release(), std::move(deleter));
}

void ReplyHeaderImpl::Validate(const std::string& /*name*/) const {}

} // namespace ara::rest::impl
