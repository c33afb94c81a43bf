// Reads one request a line, {"uri": target, "data": [items]}, and writes one
// answer a line, {"valid": bool, "data": [filtered], "paging": object|null},
// so that a model of the filter in another language can be compared with
// this library over many generated cases in one process.

#include "sfw/rest/Command/QueryFilterJSON.h"

#include <Poco/JSON/Parser.h>

#include <iostream>
#include <string>

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        Poco::JSON::Object answer;
        try {
            const auto request = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
            const Wexa::Command::RequestBase query(Poco::URI(request->getValue<std::string>("uri")));
            answer.set("valid", query.getUrlPath().isValid());
            Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
            Poco::JSON::Object::Ptr paging;
            if (query.getUrlPath().isValid()) {
                Wexa::Command::QueryFilterJSON().filterJSONArrayByQuery(*request->getArray("data"), query, *out,
                                                                        paging);
            }
            answer.set("data", out);
            answer.set("paging", paging ? Poco::Dynamic::Var(paging) : Poco::Dynamic::Var());
        } catch (const std::exception& e) {
            answer.set("error", std::string(e.what()));
        }
        answer.stringify(std::cout, 0, -1);
        std::cout << std::endl;
    }
    return 0;
}
