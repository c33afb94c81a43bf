#pragma once

#include "kvs_backend/accounting.h"
#include "statistics_keeper.h"

namespace persistency {

// One connection's view of the keeper: every report and question goes to
// the connection's port key.
class Accounting_clerk : public kvs_backend::Accounting {
public:
    Accounting_clerk(Statistics_keeper& keeper, Port_key key, bool flash_protection);

    std::uint64_t bytes_left() override;
    void count_written_bytes(std::uint64_t bytes) override;
    void count_read_bytes(std::uint64_t bytes) override;
    void count_set_value() override;
    bool is_read_only() override;

private:
    Statistics_keeper& keeper;
    Port_key key;
};

} // namespace persistency
