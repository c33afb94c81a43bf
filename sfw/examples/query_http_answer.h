#pragma once

// A data query's answer as an HTTP answer: the status of its result and its
// payload as the body (JSON for objects, arrays and response objects, plain
// text for text).

namespace Poco {
namespace Net {
class HTTPServerResponse;
}
} // namespace Poco

namespace Wexa {
namespace Command {
class QueryResponse;
}
} // namespace Wexa

namespace sfw_example {

// With `head_only` the headers (and the length) are sent without the body.
void send_query_answer(const Wexa::Command::QueryResponse& answer, Poco::Net::HTTPServerResponse& response,
                       bool head_only);

} // namespace sfw_example
