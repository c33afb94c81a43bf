#pragma once

#include <string>

namespace oz::dm::foundation::extension {

// Root of every object a diagnostic extension plug-in makes for diagmand.
// The object looks for the application service that serves its identifier
// from start_find_service until stop; requests may come in every state.
class Extension {
public:
    virtual ~Extension() = default;
    virtual void start_find_service(const std::string& instance) = 0;
    virtual void stop() = 0;
};

} // namespace oz::dm::foundation::extension
