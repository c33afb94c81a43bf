#include "http/reply_header_impl.h"

namespace ara::rest::impl {
namespace {

// The deleter hands over the base's address; the object's own address
// differs (KeptUri comes first).
void destroy_reply_header(void* base, Allocator* allocator)
{
    auto* header = static_cast<ReplyHeaderImpl*>(static_cast<ReplyHeader*>(base));
    Delete<ReplyHeaderImpl>(static_cast<void*>(header), allocator);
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
    for (const auto& header : response) {
        if (!HasField(header.GetName())) {
            Set(header.GetName(), header.GetValue());
        }
    }
}

ReplyHeaderImpl::ReplyHeaderImpl(std::uint16_t status, std::shared_ptr<const Uri> uri,
                                 const net::HttpMessage& response)
    : KeptUri{std::move(uri)}, ReplyHeader(status, LastingUri{*kept})
{
    for (const auto& header : response) {
        if (!HasField(header.GetName())) {
            Set(header.GetName(), header.GetValue());
        }
    }
}

ReplyHeaderImpl::~ReplyHeaderImpl() = default;

Pointer<ReplyHeader> MakeReplyHeader(Allocator* allocator, std::uint16_t status, std::shared_ptr<const Uri> uri,
                                     const net::HttpMessage& response)
{
    Deleter<ReplyHeader, StdAllocator<ReplyHeader>> deleter(StdAllocator<ReplyHeader>(allocator),
                                                            &destroy_reply_header);
    auto made = MakePointer<ReplyHeaderImpl>(allocator, status, std::move(uri), response);
    return Pointer<ReplyHeader>(made.release(), std::move(deleter));
}

void ReplyHeaderImpl::Validate(const std::string& /*name*/) const {}

} // namespace ara::rest::impl
