#pragma once

// What a websocket read of a list sends: an object (a paged list, a
// service) or the bare array. Its hash is the one the REST server keeps for
// the data message it sends, so a list's query hash worked out from it
// agrees with that of the last data its subscriber was sent.

#include <cstdint>
#include <utility>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "wexa/server_reply.h"

namespace wexa::nodes {

struct WsAnswer {
    ara::rest::Pointer<ara::rest::ogm::Object> object;
    ara::rest::Pointer<ara::rest::ogm::Array> array;

    explicit operator bool() const { return object || array; }
    std::uint64_t Hash() const { return object ? object->GetHash() : array ? array->GetHash() : 0; }
    void SendTo(ServerReply& reply) &&
    {
        if (object) {
            reply.Send(std::move(object));
        } else {
            reply.Send(std::move(array));
        }
    }
};

} // namespace wexa::nodes
