// SPDX-License-Identifier: BSD-2-Clause
// The bound on uploads under way (see upload_budget.h).

#include "unit/upload_budget.h"

bool upload_budget_take(Upload_budget &budget, size_t bytes)
{
    std::lock_guard<std::mutex> lock(budget.mutex);
    if (bytes > budget.limit - budget.held)
        return false;
    budget.held += bytes;
    return true;
}

void upload_budget_give_back(Upload_budget &budget, size_t bytes)
{
    std::lock_guard<std::mutex> lock(budget.mutex);
    budget.held -= bytes;
}
