// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The suite's version, source revision and build host, fixed when the build was configured.
extern const char git_head[];
extern const char build_hostname[];
extern const char vexa_version[];
