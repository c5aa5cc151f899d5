// SPDX-License-Identifier: BSD-2-Clause
// The bounds on messages under way, under a lock (see guarded_budgets.h).

#include "control/guarded_budgets.h"

bool Guarded_budgets::take(Message_kind kind, size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Arrival_budgets::take(kind, bytes);
}

void Guarded_budgets::give_back(Message_kind kind, size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    Arrival_budgets::give_back(kind, bytes);
}
