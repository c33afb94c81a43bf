#pragma once

// The status part of a web-service reply envelope: {"status": "ok"} or
// {"status": "error", "message": ..., "code": ...}. A holder owns its graph
// until ToOGM hands it on (to the envelope's constructor, usually); from
// then on it is empty and stays empty.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"

namespace wexa {

class StatusObject {
public:
    // The OK form.
    StatusObject();
    // The error form.
    StatusObject(const std::string& message, long code);

    static ara::rest::Pointer<ara::rest::ogm::Object> Init();
    static ara::rest::Pointer<ara::rest::ogm::Object> Init(const std::string& message, long code);

    // The held graph's root; std::domain_error "Object graph model cannot be
    // null" once it was handed on.
    ara::rest::ogm::Object& GetOGM() const;
    // The held graph; an empty pointer when it was handed on before.
    ara::rest::Pointer<ara::rest::ogm::Object> ToOGM();

private:
    ara::rest::Pointer<ara::rest::ogm::Object> m_ogm;
};

class OkStatus : public StatusObject {
public:
    OkStatus() = default;
};

class ErrorStatus : public StatusObject {
public:
    ErrorStatus(const std::string& message, long code);

    // These read and change the held graph, not the holder, hence const.
    // Each throws the object model's DataModelException when the graph has
    // no such member (an OK graph), and the domain error of GetOGM once the
    // graph was handed on. An equal value leaves the graph untouched.
    std::string GetMessage() const;
    void SetMessage(const std::string& message) const;
    long GetCode() const;
    void SetCode(long code) const;
};

} // namespace wexa
