#pragma once

// The texts of one HTTP head as the parsers collect them. The owner reads
// them once its parser has answered 200, builds its request or response and
// calls the parser's Reset (which clears the reader) before the next head.

#include <string>
#include <string_view>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/net/http_message.h"

namespace ara::rest::net {

class HttpReader {
public:
    explicit HttpReader(Allocator* allocator = GetDefaultAllocator()) : headers(StdAllocator<HttpHeader>(allocator)) {}
    virtual ~HttpReader() = default;
    virtual void Clear();

    HttpHeaders headers;
    std::string version;
    std::string headerName;
    std::string headerValue;
};

// A field of a head taken in place (see HttpRequestReader::viewed), with
// the operations a header's RefreshFields asks of a parsed field.
struct HttpFieldView {
    std::string_view name;
    std::string_view value;
    std::string_view GetName() const { return name; }
    std::string_view GetValue() const { return value; }
    std::string TakeValue() const { return std::string(value); }
};

class HttpRequestReader : public HttpReader {
public:
    explicit HttpRequestReader(Allocator* allocator = GetDefaultAllocator())
        : HttpReader(allocator), field_views(StdAllocator<HttpFieldView>(allocator))
    {
    }
    void Clear() override;

    // The head's texts whichever way the parser took them.
    std::string_view Method() const { return viewed ? method_view : std::string_view(method); }
    std::string_view Target() const { return viewed ? uri_view : std::string_view(uri); }
    std::string_view Version() const { return viewed ? version_view : std::string_view(version); }
    // `each(name, value)` for every field in order, as std::string_view.
    template <typename Each>
    void ForEachField(Each&& each) const
    {
        if (viewed) {
            for (const HttpFieldView& field : field_views) {
                each(field.name, field.value);
            }
            return;
        }
        for (const HttpHeader& field : headers) {
            each(std::string_view(field.GetName()), std::string_view(field.GetValue()));
        }
    }

    std::string method;
    std::string uri;
    // Set by a parser that takes heads in place (RequestParser::TakeInPlace)
    // when a whole head lay in the block it was given: the texts are views
    // into that block, good for as long as its bytes are, and the strings
    // and headers above stay empty.
    bool viewed = false;
    std::string_view method_view;
    std::string_view uri_view;
    std::string_view version_view;
    std::vector<HttpFieldView, StdAllocator<HttpFieldView>> field_views;
};

class HttpResponseReader : public HttpReader {
public:
    using HttpReader::HttpReader;
    void Clear() override;

    std::string status;
    std::string reason;
};

} // namespace ara::rest::net
