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
    HttpReader::Clear();
    method.clear();
    uri.clear();
    viewed = false;
    field_views.clear();
}

void HttpResponseReader::Clear()
{
    HttpReader::Clear();
    status.clear();
    reason.clear();
}

} // namespace ara::rest::net
