// SPDX-License-Identifier: BSD-2-Clause
// The bounds on messages under way (see byte_budget.h).

#include "unit/byte_budget.h"

#include <algorithm>

bool byte_budget_take(Byte_budget &budget, size_t bytes)
{
    if (budget.held > budget.limit || bytes > budget.limit - budget.held)
        return false;
    budget.held += bytes;
    return true;
}

void byte_budget_give_back(Byte_budget &budget, size_t bytes)
{
    budget.held -= std::min(bytes, budget.held);
}

bool Arrival_budgets::take(Message_kind kind, size_t bytes)
{
    return byte_budget_take(of(kind), bytes);
}

void Arrival_budgets::give_back(Message_kind kind, size_t bytes)
{
    byte_budget_give_back(of(kind), bytes);
}
