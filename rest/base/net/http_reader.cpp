#include "ara/rest/net/http_reader.h"

namespace ara::rest::net {

void HttpReader::Clear()
{
    headers.clear();
    version.clear();
    headerName.clear();
    headerValue.clear();
}

void HttpRequestReader::Clear()
{
    if (viewed) {
        // A head taken in place left every text empty.
        viewed = false;
        field_views.clear();
        return;
    }
    HttpReader::Clear();
    method.clear();
    uri.clear();
    field_views.clear();
}

void HttpResponseReader::Clear()
{
    HttpReader::Clear();
    status.clear();
    reason.clear();
}

} // namespace ara::rest::net
