#include "test_logger.h"

#include <cstdio>

namespace oz::com::svcbrokerd::testing {

Test_logger::Test_logger(std::uint32_t base, std::shared_ptr<Record> record) : m_base(base), m_record(std::move(record))
{}

void Test_logger::log(const oz::com::service::logging::Incident& incident) { log(incident, {}); }

void Test_logger::log(const oz::com::service::logging::Incident& incident, const std::string& detail)
{
    std::string text = incident.text;
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    std::lock_guard lock(m_record->mutex);
    if (m_record->echo_to_stderr) {
        std::fprintf(stderr, "%08x %s\n", static_cast<unsigned>(m_base + incident.number()), text.c_str());
    }
    m_record->lines.push_back({m_base + incident.number(), incident.severity(), std::move(text)});
}

std::shared_ptr<oz::com::service::logging::Logger> Test_logger::clone(const oz::com::service::logging::Context& context)
{
    return std::make_shared<Test_logger>(context.base, m_record);
}

void Test_logger::terminate()
{
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->terminations;
    }
    throw Terminated{};
}

std::vector<Test_logger::Line> Test_logger::lines() const
{
    std::lock_guard lock(m_record->mutex);
    return m_record->lines;
}

std::vector<std::string> Test_logger::texts() const
{
    std::vector<std::string> texts;
    for (const auto& line : lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

int Test_logger::terminations() const
{
    std::lock_guard lock(m_record->mutex);
    return m_record->terminations;
}

} // namespace oz::com::svcbrokerd::testing

namespace oz::com::svcbrokerd::testing {

void Test_logger::echo_to_stderr()
{
    std::lock_guard lock(m_record->mutex);
    m_record->echo_to_stderr = true;
}

} // namespace oz::com::svcbrokerd::testing
