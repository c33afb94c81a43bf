#pragma once

// wexa::format::ServiceCategory: the category a service is announced under,
// one lower-case word ("^[a-z]+$").

#include <string>

#include "wexa/format/value.h"

namespace wexa::format {

class ServiceCategory : public Value {
public:
    static constexpr const char* re = "^[a-z]+$";

    ServiceCategory();
    // std::invalid_argument when the text is not one lower-case word.
    explicit ServiceCategory(const std::string& text);
    ~ServiceCategory() override;
};

} // namespace wexa::format
