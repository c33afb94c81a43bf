#pragma once

// One opened diagnostic extension plug-in and its six entry points (C
// linkage):
//   const uint16_t* get_did_info(uint16_t* count);
//   const uint16_t* get_rid_info(uint16_t* count);
//   Extension_data_identifier* construct_extension_did(uint16_t did);
//   Extension_routine_control* construct_extension_rid(uint16_t rid);
//   void destroy_extension_did(Extension_data_identifier*);
//   void destroy_extension_rid(Extension_routine_control*);

#include <cstdint>
#include <string>

#include "oz/dm/foundation/extension/extension_data_identifier.h"
#include "oz/dm/foundation/extension/extension_routine_control.h"
#include "oz/dm/foundation/loadable_library.h"

namespace oz::dm::foundation::extension {

using Get_info = const std::uint16_t* (*)(std::uint16_t* count);
using Construct_did = Extension_data_identifier* (*)(std::uint16_t did);
using Construct_rid = Extension_routine_control* (*)(std::uint16_t rid);
using Destroy_did = void (*)(Extension_data_identifier*);
using Destroy_rid = void (*)(Extension_routine_control*);

class Extension_dl {
public:
    // Throws std::invalid_argument when the file cannot or may not be loaded.
    explicit Extension_dl(const std::string& path);

    // Each throws std::invalid_argument with the loader's text when the
    // symbol is missing.
    Get_info get_did_info() const;
    Get_info get_rid_info() const;
    Construct_did construct_extension_did() const;
    Construct_rid construct_extension_rid() const;
    Destroy_did destroy_extension_did() const;
    Destroy_rid destroy_extension_rid() const;

private:
    Loadable_library library;
};

} // namespace oz::dm::foundation::extension
