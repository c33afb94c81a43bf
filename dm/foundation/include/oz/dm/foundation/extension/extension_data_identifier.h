#pragma once

namespace oz::dm::foundation::extension {

// Base of the objects through which a diagnostic extension plug-in serves a
// data identifier. The extension manager only keeps and hands out pointers.
class Extension_data_identifier {
public:
    virtual ~Extension_data_identifier() = default;
};

} // namespace oz::dm::foundation::extension
