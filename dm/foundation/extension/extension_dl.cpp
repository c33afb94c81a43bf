#include "oz/dm/foundation/extension/extension_dl.h"

namespace oz::dm::foundation::extension {

Extension_dl::Extension_dl(const std::string& path) : library(path) {}

Get_info Extension_dl::get_did_info() const { return reinterpret_cast<Get_info>(library.symbol("get_did_info")); }
Get_info Extension_dl::get_rid_info() const { return reinterpret_cast<Get_info>(library.symbol("get_rid_info")); }

Construct_did Extension_dl::construct_extension_did() const
{
    return reinterpret_cast<Construct_did>(library.symbol("construct_extension_did"));
}

Construct_rid Extension_dl::construct_extension_rid() const
{
    return reinterpret_cast<Construct_rid>(library.symbol("construct_extension_rid"));
}

Destroy_did Extension_dl::destroy_extension_did() const
{
    return reinterpret_cast<Destroy_did>(library.symbol("destroy_extension_did"));
}

Destroy_rid Extension_dl::destroy_extension_rid() const
{
    return reinterpret_cast<Destroy_rid>(library.symbol("destroy_extension_rid"));
}

} // namespace oz::dm::foundation::extension
