// libFuzzer target: the bytes a server sends into the response framing of a
// client connection, with four requests queued (GET, HEAD, GET, POST). The
// same bytes are fed once whole, once in pieces cut where the first input
// byte says, and once through a stream that hands out one byte at a time
// (so the head parser takes one byte per call); every run must end every waiter
// exactly once, with the same statuses, bodies and errors, and no body over
// 1 MiB.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/util/logger.h"
#include "http/response_assembler.h"

namespace {

using namespace ara::rest;
using namespace ara::rest::impl;

struct Result {
    int calls = 0;
    int status = -1;
    std::string body;
    std::string error;
    bool operator==(const Result& other) const
    {
        return calls == other.calls && status == other.status && body == other.body && error == other.error;
    }
};

// All of `bytes` is there from the start, handed out one byte at a time
// without a get area, so the head parser is fed byte by byte.
class ByteAtATime : public std::streambuf {
public:
    explicit ByteAtATime(const std::string& bytes) : m_bytes(bytes) {}

protected:
    int_type underflow() override
    {
        return m_next == m_bytes.size() ? traits_type::eof() : traits_type::to_int_type(m_bytes[m_next]);
    }
    int_type uflow() override
    {
        return m_next == m_bytes.size() ? traits_type::eof() : traits_type::to_int_type(m_bytes[m_next++]);
    }
    std::streamsize showmanyc() override
    {
        const auto left = static_cast<std::streamsize>(m_bytes.size() - m_next);
        return left == 0 ? -1 : left;
    }

private:
    std::string m_bytes;
    std::size_t m_next = 0;
};

std::vector<Result> run(const std::string& bytes, std::size_t piece, bool byte_at_a_time = false)
{
    WaiterQueue waiters;
    ConnectionFlags flags;
    ResponseAssembler assembler(waiters, flags, GetDefaultAllocator());
    std::vector<Result> results(4);
    const char* methods[] = {"GET", "HEAD", "GET", "POST"};
    for (std::size_t i = 0; i < results.size(); ++i) {
        Result* result = &results[i];
        waiters.Push(MakeSharedPointer<ResponseWaiter>(methods[i], [result](ResponseWithBody response, std::exception_ptr error) {
            ++result->calls;
            result->status = response.first ? response.first->GetStatus() : 0;
            result->body = response.second;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    result->error = e.what();
                }
            }
        }));
    }
    ResponseAssembler::Next next = ResponseAssembler::Next::kReadMore;
    if (byte_at_a_time) {
        ByteAtATime source(bytes);
        std::istream in(&source);
        next = assembler.Execute(in);
    }
    std::stringstream in(std::ios::in | std::ios::out | std::ios::binary);
    for (std::size_t at = 0; !byte_at_a_time && at < bytes.size() && next == ResponseAssembler::Next::kReadMore;
         at += piece) {
        in.clear();
        const auto read_at = in.tellg();
        in.seekp(0, std::ios::end);
        in << bytes.substr(at, piece);
        in.seekg(read_at);
        next = assembler.Execute(in);
    }
    if (next != ResponseAssembler::Next::kIdle) {
        assembler.EndOfStream();
    }
    for (const auto& result : results) {
        if (result.calls != 1 || result.body.size() > kMaxResponseBodySize) {
            std::abort();
        }
    }
    return results;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = run(bytes, bytes.size() + 1);
    if (!(whole == run(bytes, piece)) || !(whole == run(bytes, bytes.size() + 1, true))) {
        std::abort();
    }
    return 0;
}
