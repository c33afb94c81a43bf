// The diagnosis data handler with arbitrary host input: NVM results of any
// command, result code and length, change notices, reads and bit reads, in
// any order, from a real dispatcher. What getValue answers always matches a
// model of the cache (a successful read with bytes stores them, any other
// read result and a change notice drop them, writes and erases leave them),
// every change notice asks the host to read the value again, and a bit read
// never reaches past the cached bytes.

#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"

#include "sfw/util/ApplicationServices.h"
#include "sfwhost/driver.h"
#include "sfwhost/sfwhost.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

using Wexa::Mapping::DataHandler::DiagnosisDataHandler;
using Wexa::Mapping::Diagnosis::DiagnosticDataValue;

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Host {
    Host() : dispatcher(new OEMInterface::OEMDispatcher), nvm(sfwhost_nvm_create()), driver(*dispatcher)
    {
        dispatcher->registerCallback(NVM_Command_Callback_ID, nvm,
                                     reinterpret_cast<OEMInterface::Callback_t>(&sfwhost_nvm_command));
    }
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
    sfwhost_nvm* nvm;
    sfwhost::Driver driver;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host* host = new Host; // lives for the process, as a host does
    Poco::SharedPtr<DiagnosisDataHandler> handler(new DiagnosisDataHandler(host->dispatcher.get()));
    ApplicationServices::registerService<DiagnosisDataHandler>(handler);
    std::map<uint64_t, std::vector<uint8_t>> model;

    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t op = data[at] % 4;
        const uint32_t nameSpace = data[at + 1] % 3;
        const uint32_t key = data[at + 2] % 3;
        const uint8_t arg = data[at + 3];
        at += 4;
        const uint64_t cacheKey = (static_cast<uint64_t>(nameSpace) << 32) | key;
        if (op == 0) {
            const auto command = static_cast<WeXa_NVM_Command_t>(arg % 4);
            const auto result = static_cast<WeXa_NVM_Results_t>((arg >> 2) % 5);
            const size_t length = std::min<size_t>(arg >> 4, size - at);
            const std::vector<uint8_t> bytes(data + at, data + at + length);
            at += length;
            check(host->driver.nvmResult(command, result, nameSpace, key, bytes));
            if (command == NVMCmd_Read) {
                if (result == NVM_Result_Success && !bytes.empty()) {
                    model[cacheKey] = bytes;
                } else {
                    model.erase(cacheKey);
                }
            }
        } else if (op == 1) {
            const size_t calls = sfwhost_nvm_call_count(host->nvm);
            check(host->driver.nvmChange(nameSpace, key));
            model.erase(cacheKey);
            check(sfwhost_nvm_call_count(host->nvm) == calls + 1);
            sfwhost_nvm_call call{};
            check(sfwhost_nvm_get_call(host->nvm, calls, &call) != 0);
            check(call.command == NVMCmd_Read && call.nameSpace == nameSpace && call.key == key && call.length == 0);
        } else if (op == 2) {
            DiagnosticDataValue value;
            const bool cached = handler->getValue(nameSpace, key, value);
            const auto it = model.find(cacheKey);
            check(cached == (it != model.end()));
            if (cached) {
                check(std::vector<uint8_t>(value.getData(), value.getData() + value.getLength()) == it->second);
            }
        } else {
            bool bit = false;
            const uint8_t byteNo = arg & 0x0F;
            const uint32_t bitNo = arg >> 4;
            const bool read = DiagnosisDataHandler::getDiagValue(nameSpace, key, byteNo, bitNo, bit);
            const auto it = model.find(cacheKey);
            const uint64_t position = static_cast<uint64_t>(byteNo) * 8 + bitNo;
            const bool inside = it != model.end() && position < it->second.size() * 8;
            check(read == inside);
            if (inside) {
                check(bit == (((it->second[position / 8] >> (position % 8)) & 1u) != 0));
            }
        }
    }
    ApplicationServices::unregisterService<DiagnosisDataHandler>(handler);
    return 0;
}
