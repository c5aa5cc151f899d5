// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The bound on what uploads (firmware images, start scripts) hold across all control
// connections while they arrive: each upload takes its announced length from the
// budget before its body is read, and gives it back once the body has been handed on
// or the connection has ended. An upload that would pass the bound is refused.

#include <cstddef>
#include <mutex>

#include "unit/framing.h"

// Room for both firmware images to be written at once, from two connections, each as
// large as the largest upload taken (max_upload_body): a unit has two images, and the
// largest real image is well under that.
constexpr size_t max_uploads_in_progress = 2 * max_upload_body;

struct Upload_budget {
    std::mutex mutex;
    size_t limit = max_uploads_in_progress;
    size_t held = 0;  // by uploads under way
};

// Takes `bytes` from the budget; false, and nothing taken, when that would pass its limit.
bool upload_budget_take(Upload_budget &budget, size_t bytes);

void upload_budget_give_back(Upload_budget &budget, size_t bytes);
