// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's bounds on messages under way (unit/byte_budget.h), shared by connections
// that are read on threads of their own: each take and give-back under one lock.

#include <mutex>

#include "unit/byte_budget.h"

struct Guarded_budgets final : Arrival_budgets {
    std::mutex mutex;

    bool take(Message_kind kind, size_t bytes) override;
    void give_back(Message_kind kind, size_t bytes) override;
};
