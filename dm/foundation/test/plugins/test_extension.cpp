// A diagnostic extension plug-in for tests, built twice with different
// identifier lists (EXTENSION_NAME, EXTENSION_DIDS, EXTENSION_RIDS). Every
// object destroyed and the unloading itself are written as lines to the
// file named by NX_EXTENSION_JOURNAL, so a test can check who destroyed what
// and in which order.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"

namespace {

using namespace oz::dm::foundation::extension;

const std::uint16_t dids[] = {EXTENSION_DIDS};
const std::uint16_t rids[] = {EXTENSION_RIDS};
// An identifier the plug-in announces but makes no object for.
constexpr std::uint16_t no_object = 0x1234;

void note(const std::string& line)
{
    if (const char* path = std::getenv("NX_EXTENSION_JOURNAL")) {
        std::ofstream(path, std::ios::app) << EXTENSION_NAME << " " << line << "\n";
    }
}

template <typename Base>
class Object : public Base {
public:
    Object(const char* kind, std::uint16_t id) : kind(kind), id(id) {}
    ~Object() override { note(std::string("destroy ") + kind + " " + std::to_string(id)); }
    void start_find_service(const std::string& instance) override
    {
        note(std::string("find ") + kind + " " + std::to_string(id) + " " + instance);
    }
    void stop() override { note(std::string("stop ") + kind + " " + std::to_string(id)); }

private:
    const char* kind;
    std::uint16_t id;
};

template <std::size_t N>
bool listed(const std::uint16_t (&list)[N], std::uint16_t id)
{
    for (const auto entry : list) {
        if (entry == id && entry != 0) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
std::uint16_t count_of(const std::uint16_t (&list)[N])
{
    return list[0] == 0 ? 0 : static_cast<std::uint16_t>(N);
}

struct Unload_note {
    ~Unload_note() { note("unloaded"); }
} unload_note;

} // namespace

extern "C" const std::uint16_t* get_did_info(std::uint16_t* count)
{
    *count = count_of(dids);
    return dids;
}

extern "C" const std::uint16_t* get_rid_info(std::uint16_t* count)
{
    *count = count_of(rids);
    return rids;
}

extern "C" Extension_data_identifier* construct_extension_did(std::uint16_t did)
{
    return listed(dids, did) && did != no_object ? new Object<Extension_data_identifier>("did", did) : nullptr;
}

extern "C" void destroy_extension_did(Extension_data_identifier* object) { delete object; }

#ifndef EXTENSION_WITHOUT_RID_ENTRY_POINTS
extern "C" Extension_routine_control* construct_extension_rid(std::uint16_t rid)
{
    return listed(rids, rid) ? new Object<Extension_routine_control>("rid", rid) : nullptr;
}

extern "C" void destroy_extension_rid(Extension_routine_control* object) { delete object; }
#endif
