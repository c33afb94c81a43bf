// Parsing an HTTP/1.1 request head with RequestParser, byte by byte and in
// one block (as the server reads it), against Poco::Net::HTTPRequest::read
// on the same bytes in the same binary. Both
// end with the method, target and header fields at hand. Then a response
// head (the REST client's side) with ResponseParser, byte by byte and in
// one block, against Poco::Net::HTTPResponse::read.

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <cstdint>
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

const std::string kResponseHead = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Content-Length: 26\r\n"
                                  "ETag: \"5b1f7e7c31a24d559d0e6a0b2f9f11aa\"\r\n"
                                  "Server: bench/1.0\r\n"
                                  "Date: Wed, 30 Dec 2026 07:00:00 GMT\r\n"
                                  "\r\n";

// `head` through a parser one byte at a time, or in one block.
template <typename Reader, typename Parser, bool Block>
void parse_head(benchmark::State& state, const std::string& head)
{
    nx::bench::Latencies latencies(state);
    Reader reader;
    Parser parser(reader);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        parser.Reset();
        std::uint16_t code = 0;
        if constexpr (Block) {
            std::size_t used = 0;
            code = parser.Accept(head.data(), head.size(), used);
        } else {
            for (char c : head) {
                code = parser.Accept(c);
            }
        }
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(reader.headers.size());
    }
    latencies.report(state);
}

// The same bytes read by Poco's request or response.
template <typename Message>
void poco_read(benchmark::State& state, const std::string& head)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::istringstream in(head);
        Message message;
        message.read(in);
        benchmark::DoNotOptimize(message.size());
    }
    latencies.report(state);
}

using ara::rest::net::HttpRequestReader;
using ara::rest::net::HttpResponseReader;
using ara::rest::net::RequestParser;
using ara::rest::net::ResponseParser;

void BM_Net_request_head(benchmark::State& state)
{
    parse_head<HttpRequestReader, RequestParser, false>(state, kHead);
}

// The block form, as the server reads a head.
void BM_Net_request_head_block(benchmark::State& state)
{
    parse_head<HttpRequestReader, RequestParser, true>(state, kHead);
}

void BM_Reference_poco_request_read(benchmark::State& state) { poco_read<Poco::Net::HTTPRequest>(state, kHead); }

void BM_Net_response_head(benchmark::State& state)
{
    parse_head<HttpResponseReader, ResponseParser, false>(state, kResponseHead);
}

void BM_Net_response_head_block(benchmark::State& state)
{
    parse_head<HttpResponseReader, ResponseParser, true>(state, kResponseHead);
}

void BM_Reference_poco_response_read(benchmark::State& state)
{
    poco_read<Poco::Net::HTTPResponse>(state, kResponseHead);
}

BENCHMARK(BM_Net_request_head);
BENCHMARK(BM_Net_request_head_block);
BENCHMARK(BM_Reference_poco_request_read);
BENCHMARK(BM_Net_response_head);
BENCHMARK(BM_Net_response_head_block);
BENCHMARK(BM_Reference_poco_response_read);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Net_request_head", "BM_Reference_poco_request_read");
        reporter.print_ratio("BM_Net_request_head_block", "BM_Reference_poco_request_read");
        reporter.print_ratio("BM_Net_response_head", "BM_Reference_poco_response_read");
        reporter.print_ratio("BM_Net_response_head_block", "BM_Reference_poco_response_read");
    });
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "NBEN", "HTTP head benchmark", run); }
