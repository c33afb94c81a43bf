#pragma once

#include "oz/com/bridge/someip/manifest/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace oz::com::bridge::someip::manifest {

// Readable failure output: a manifest is printed in its JSON form.
void PrintTo(const Manifest& manifest, std::ostream* os);

} // namespace oz::com::bridge::someip::manifest

namespace manifest_test {

// A named entry of a JSON case table in testdata/.
struct Json_case {
    std::string name;
    nlohmann::json data;
};

void PrintTo(const Json_case& json_case, std::ostream* os);

nlohmann::json load_json(const std::string& file);

// The entries of a case table; each needs a "case" member naming it.
std::vector<Json_case> load_cases(const std::string& file);

std::string case_name(const testing::TestParamInfo<Json_case>& info);

// A case either holds a whole "manifest" document or a JSON patch ("patch")
// applied to the document in `base_file`.
nlohmann::json case_document(const nlohmann::json& data, const std::string& base_file);

// The model that testdata/full_manifest.json describes, built field by field.
oz::com::bridge::someip::manifest::Manifest full_manifest_model();

// Collects what a handler is given.
struct Messages {
    std::vector<std::string> texts;
    oz::com::bridge::someip::manifest::Message_handler handler()
    {
        return [this](const std::string& text) { texts.push_back(text); };
    }
};

} // namespace manifest_test
