// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The runners of the jobs that act on the simulated line, one file each (see jobs.h).

#include "line/jobs.h"

void run_connection(Line_job_context &context);
void run_player(Line_job_context &context);
void run_recorder(Line_job_context &context);
void run_tone_detector(Line_job_context &context);
void run_lapd_layer(Line_job_context &context);
void run_fr_layer(Line_job_context &context);
