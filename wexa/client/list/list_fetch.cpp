/*
 * Fills a ListFetch for one proxy: the first request's Uri, and the callbacks that tie the page
 * walk to the proxy's state and parent. The callbacks hold a bare this, so the proxy must outlive
 * the fetch.
 */
#include <string>

#include "ara/rest/util/string_util.h"
#include "list/paged_fetch.h"
#include "wexa/xobject.h"

namespace wexa {

void XObject::PrepareListFetch(detail::ListFetch& fetch, const ara::rest::Uri& uri, bool query_mode, bool reuse,
                               bool slash, int parent_type)
{
    std::string text = uri.ToString(false);
    ara::rest::Uri::Builder builder(uri);
    // With slash set, "/svc/r1" is asked for as "/svc/r1/"; a query's Uri stays as the caller gave
    // it.
    if (slash && !query_mode && !ara::rest::util::StringUtil::EndsWith(text, "/")) {
        text += "/";
        builder.SetUri(text);
    }
    fetch.first = builder.ToUri();
    fetch.page_mode =
        query_mode && (fetch.first.GetQuery().HasKey("$offset") || fetch.first.GetQuery().HasKey("$limit"));
    fetch.reuse = reuse;
    fetch.unchanged_fails = [this] { return !OtherListRefreshInFlight(); };
    fetch.on_reply = [this](ara::rest::Reply& reply) {
        if (const auto callback = GetPostGetCallback()) {
            callback(SharedSelf(), reply);
        }
    };
    fetch.on_gone = [this, parent_type] {
        SetNew(true);
        // Without a parent of parent_type the proxy is only marked new.
        const auto parent = std::dynamic_pointer_cast<XObject>(GetParent());
        if (parent && parent->GetObjectType() == parent_type) {
            parent->RemoveChild(SharedSelf());
        }
    };
}

} // namespace wexa
