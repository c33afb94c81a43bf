/*
 * Holds the process's one reporter behind a mutex and forwards byte counts and report requests to
 * it. The lock covers only the pointer, so start, stop and a slow send_report run outside it on a
 * shared copy.
 */
#include "service/usage_reporting.h"

namespace ara::ucm {

Io_stats& Io_stats::get_instance()
{
    static Io_stats instance;
    return instance;
}

std::shared_ptr<report::Reporting> Io_stats::current() const
{
    const std::lock_guard guard(mutex);
    return reporting;
}

void Io_stats::set_reporting(std::shared_ptr<report::Reporting> reporter)
{
    {
        const std::lock_guard guard(mutex);
        if (reporting || !reporter) {
            return;
        }
        reporting = reporter;
    }
    reporter->start();
}

void Io_stats::add_written_bytes(std::uint64_t count)
{
    if (const auto reporter = current()) {
        reporter->add_written_bytes(count);
    }
}

bool Io_stats::send_report()
{
    const auto reporter = current();
    return reporter ? reporter->send_report() : false;
}

void Io_stats::reset()
{
    // Moving the pointer out under the lock makes a second reset find null.
    std::shared_ptr<report::Reporting> reporter;
    {
        const std::lock_guard guard(mutex);
        reporter = std::move(reporting);
    }
    if (reporter) {
        reporter->stop();
    }
}

} // namespace ara::ucm
