// Reads arbitrary bytes as a log record tree: the reader must stay inside the
// buffer, and what it read must export and read back to the same bytes.

#include "sfw/util/Log/LogData.h"
#include "sfw/util/Log/LogExportBuffer.h"
#include "sfw/util/Log/LogExportString.h"
#include "sfw/util/Log/LogImportBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Logging::LogData record{Logging::LogImportBuffer(data, size)};
    Logging::LogDataBuffer once;
    Logging::LogExportBuffer exporter(once);
    if (!exporter.getLogData(record)) {
        return 0;
    }
    Logging::LogData again{Logging::LogImportBuffer(once)};
    Logging::LogDataBuffer twice;
    Logging::LogExportBuffer exporter2(twice);
    if (!exporter2.getLogData(again) || once != twice) {
        std::abort();
    }
    std::ostringstream text;
    Logging::LogExportString textExporter(text, true);
    textExporter.getLogData(again);
    return 0;
}
