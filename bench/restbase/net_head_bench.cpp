// Parsing an HTTP/1.1 request head byte by byte with RequestParser, against
// Poco::Net::HTTPRequest::read on the same bytes in the same binary. Both
// end with the method, target and header fields at hand.

#include <Poco/Net/HTTPRequest.h>

#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ara/rest/net/http_parser.h"
#include "latency.h"
#include "run.h"

namespace {

const std::string kHead = "GET /api/v1/services/seat/elements?fields=level,mode&limit=20 HTTP/1.1\r\n"
                          "Host: vehicle.example.com:8443\r\n"
                          "User-Agent: bench/1.0\r\n"
                          "Accept: application/json\r\n"
                          "Accept-Encoding: gzip, deflate\r\n"
                          "Connection: keep-alive\r\n"
                          "If-None-Match: \"3f2a9c\"\r\n"
                          "X-Request-Id: 5b1f7e7c-31a2-4d55-9d0e-6a0b2f9f11aa\r\n"
                          "\r\n";

void BM_Net_request_head(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    ara::rest::net::HttpRequestReader reader;
    ara::rest::net::RequestParser parser(reader);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        parser.Reset();
        std::uint16_t code = 0;
        for (char c : kHead) {
            code = parser.Accept(c);
        }
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(reader.headers.size());
    }
    latencies.report(state);
}

void BM_Reference_poco_request_read(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::istringstream in(kHead);
        Poco::Net::HTTPRequest request;
        request.read(in);
        benchmark::DoNotOptimize(request.size());
    }
    latencies.report(state);
}

BENCHMARK(BM_Net_request_head);
BENCHMARK(BM_Reference_poco_request_read);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Net_request_head", "BM_Reference_poco_request_read");
    });
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "NBEN", "HTTP head benchmark", run); }
