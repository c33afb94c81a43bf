// libFuzzer target over the reply envelope as a client reads it: any JSON
// text is parsed; an object is read for "status", "message", "code", "data"
// and "paging" the way a client does, and an envelope is built again from
// what was read: it must hold the same data graph, and its wire text must
// parse with the status a client expects. Texts that are no JSON object are
// refused by the serializer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/serialize/json_serializer.h"
#include "envelope/nodes.h"
#include "wexa/response_object.h"

namespace {

using ara::rest::Pointer;
using ara::rest::ogm::Object;

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "envelope_fuzz: %s\n  %s\n  %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

const ara::rest::ogm::Value* Member(const Object& object, const std::string& name)
{
    const auto it = object.Find(name);
    return it == object.end() || !*it ? nullptr : (*it)->GetValue();
}

// {"<name>": copy of the value} as wire text, or "" without the member.
std::string MemberText(const Object& object, const std::string& name)
{
    const auto* value = Member(object, name);
    if (value == nullptr) {
        return "";
    }
    Object wrapper;
    wrapper.Append(wexa::impl::MakeValueField(name, ara::rest::ogm::Copy(*value, ara::rest::GetDefaultAllocator())));
    return ara::rest::serialize::JSONSerializer().Serialize(wrapper);
}

bool SameGraph(const ara::rest::ogm::Value& a, const ara::rest::ogm::Value& b)
{
    if (a.GetType() != b.GetType()) {
        return false;
    }
    if (a.GetType() == ara::rest::ogm::kArray) {
        return static_cast<const ara::rest::ogm::Array&>(a) == static_cast<const ara::rest::ogm::Array&>(b);
    }
    return a.GetType() == ara::rest::ogm::kObject && static_cast<const Object&>(a) == static_cast<const Object&>(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ara::rest::serialize::JSONSerializer json;
    Pointer<Object> received;
    try {
        received = json.Deserialize(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const ara::rest::SerializationException&) {
        return 0;
    }
    if (!received) {
        return 0;
    }

    // The status as a client reads it: "error" with a text message and an
    // integer code, anything else is taken as OK.
    Pointer<wexa::StatusObject> status;
    const auto* state = Member(*received, "status");
    const auto* message = Member(*received, "message");
    const auto* code = Member(*received, "code");
    const bool error = state != nullptr && state->GetType() == ara::rest::ogm::kString &&
                       static_cast<const ara::rest::ogm::String*>(state)->GetValue() == "error" &&
                       message != nullptr && message->GetType() == ara::rest::ogm::kString && code != nullptr &&
                       code->GetType() == ara::rest::ogm::kInt;
    if (error) {
        status = ara::rest::MakePointer<wexa::ErrorStatus>(
            ara::rest::GetDefaultAllocator(), static_cast<const ara::rest::ogm::String*>(message)->GetValue(),
            static_cast<const ara::rest::ogm::Int*>(code)->GetValue());
    } else {
        status = ara::rest::MakePointer<wexa::OkStatus>(ara::rest::GetDefaultAllocator());
    }

    std::unique_ptr<wexa::ResponseObject> envelope;
    const auto* payload = Member(*received, "data");
    if (payload != nullptr && payload->GetType() == ara::rest::ogm::kArray) {
        envelope = std::make_unique<wexa::ResponseObject>(
            std::move(status), ara::rest::ogm::Copy(*static_cast<const ara::rest::ogm::Array*>(payload),
                                                    ara::rest::GetDefaultAllocator()));
    } else if (payload != nullptr && payload->GetType() == ara::rest::ogm::kObject) {
        envelope = std::make_unique<wexa::ResponseObject>(
            std::move(status),
            ara::rest::ogm::Copy(*static_cast<const Object*>(payload), ara::rest::GetDefaultAllocator()));
    } else {
        envelope = std::make_unique<wexa::ResponseObject>(std::move(status), Pointer<Object>());
    }

    const auto* paging = Member(*received, "paging");
    if (paging != nullptr && paging->GetType() == ara::rest::ogm::kObject) {
        const auto& p = *static_cast<const Object*>(paging);
        const auto* total = Member(p, "total");
        if (total != nullptr && total->GetType() == ara::rest::ogm::kInt) {
            const long value = static_cast<const ara::rest::ogm::Int*>(total)->GetValue();
            envelope->SetPagingObject(ara::rest::MakePointer<wexa::PagingObject>(
                ara::rest::GetDefaultAllocator(), static_cast<int>(value)));
        }
    }

    std::ostringstream printed;
    printed << *envelope;
    if (printed.str() != (error ? "error" : "ok")) {
        Fail("status printed", printed.str(), error ? "error" : "ok");
    }

    // The data went into the envelope unchanged (a deep equality of the
    // graphs), and the wire text is JSON with the status a client expects.
    const bool has_data = payload != nullptr && (payload->GetType() == ara::rest::ogm::kArray ||
                                                 payload->GetType() == ara::rest::ogm::kObject);
    const auto* built = Member(envelope->GetOGM(), "data");
    if (has_data != (built != nullptr) || (has_data && !SameGraph(*built, *payload))) {
        Fail("data changed", MemberText(envelope->GetOGM(), "data"), MemberText(*received, "data"));
    }
    const std::string wire = json.Serialize(envelope->ToOGM());
    Pointer<Object> read_back;
    try {
        read_back = json.Deserialize(wire);
    } catch (const ara::rest::SerializationException& e) {
        Fail("our wire text does not parse", wire, e.what());
    }
    const std::string expected_status = error ? R"({"status":"error"})" : R"({"status":"ok"})";
    if (MemberText(*read_back, "status") != expected_status) {
        Fail("status member", MemberText(*read_back, "status"), expected_status);
    }
    if (error && (Member(*read_back, "message") == nullptr || Member(*read_back, "code") == nullptr)) {
        Fail("error status lost its members", wire, "");
    }
    return 0;
}
