#pragma once

// The envelope of every web-service reply: the status graph becomes the
// root, "data" (the caller's graph, moved in) follows, then "paging" and
// "service" in the order their setters were last called with something to
// set. The envelope never serializes; the server takes the graph with ToOGM
// and hands it to the REST serializer, which writes members in byte order
// of their names.

#include <iosfwd>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/paging_object.h"
#include "wexa/status_object.h"

namespace wexa {

class ResponseObject {
public:
    // A status object is required; the data may be empty (no "data").
    ResponseObject(ara::rest::Pointer<StatusObject> status, ara::rest::Pointer<ara::rest::ogm::Object> data);
    ResponseObject(ara::rest::Pointer<StatusObject> status, ara::rest::Pointer<ara::rest::ogm::Array> data);
    virtual ~ResponseObject();

    static ara::rest::Pointer<ara::rest::ogm::Object> Init(ara::rest::Pointer<StatusObject> status,
                                                           ara::rest::Pointer<ara::rest::ogm::Object> data);
    static ara::rest::Pointer<ara::rest::ogm::Object> Init(ara::rest::Pointer<StatusObject> status,
                                                           ara::rest::Pointer<ara::rest::ogm::Array> data);

    // std::domain_error "Object graph model cannot be null" once handed on.
    ara::rest::ogm::Object& GetOGM() const;
    ara::rest::Pointer<ara::rest::ogm::Object> ToOGM();

    // Replaces "paging" with the paging object's graph, which the paging
    // object gives up; an empty pointer, or a paging object whose graph was
    // already given away, only removes the member.
    void SetPagingObject(const ara::rest::Pointer<PagingObject>& paging);
    // Replaces "service" with a deep copy of `service`; an empty pointer
    // only removes the member. The caller's object stays as it is.
    void SetServiceObject(const ara::rest::Pointer<ara::rest::ogm::Object>& service);

private:
    ara::rest::Pointer<ara::rest::ogm::Object> m_ogm;
};

// Writes the "status" text ("ok" or "error"), nothing else.
std::ostream& operator<<(std::ostream& out, const ResponseObject& response);

} // namespace wexa
