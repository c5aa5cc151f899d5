// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The bounds on what messages still arriving hold across all control connections.
// Uploads (firmware images, start scripts) and commands each take their announced
// length from a budget of their own once their headers are read, before their body is,
// and give it back once the message has been handed on or its connection has ended. A
// message that would pass its bound is refused.

#include <cstddef>

#include "unit/framing.h"

// A bound on bytes held: what is taken counts until it is given back. Plain accounting;
// whoever shares a budget between threads guards it.
struct Byte_budget {
    size_t limit = 0;
    size_t held = 0;
};

// Takes `bytes` from the budget; false, and nothing taken, when that would pass its limit.
bool byte_budget_take(Byte_budget &budget, size_t bytes);

void byte_budget_give_back(Byte_budget &budget, size_t bytes);

// Room for both firmware images to be written at once, from two connections, each as
// large as the largest upload taken (max_upload_body): a unit has two images, and the
// largest real image is well under that.
constexpr size_t max_uploads_in_progress = 2 * max_upload_body;

// Room for commands under way on many connections at once (268 of the largest command),
// far more than clients that send each command whole ever hold.
constexpr size_t max_commands_in_progress = 256u * 1024 * 1024;

// The unit's two budgets, apart so that uploads at their bound never hold back a
// command, nor commands at theirs an install. As it is, for one thread; control/ reads
// its connections on threads of their own and guards these calls with a lock.
struct Arrival_budgets {
    Byte_budget commands{max_commands_in_progress};
    Byte_budget uploads{max_uploads_in_progress};

    Arrival_budgets() = default;
    Arrival_budgets(const Arrival_budgets &) = delete;
    Arrival_budgets &operator=(const Arrival_budgets &) = delete;
    virtual ~Arrival_budgets() = default;

    // Takes `bytes` for a message of `kind`; false, and nothing taken, past its bound.
    virtual bool take(Message_kind kind, size_t bytes);
    virtual void give_back(Message_kind kind, size_t bytes);
    Byte_budget &of(Message_kind kind) { return kind == Message_kind::upload ? uploads : commands; }
};
