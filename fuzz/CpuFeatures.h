#pragma once
// Included first in every ML runtime file of the fuzz build: clang 14 does not know the "f16c"
// feature name, so the fuzz build takes the portable kernels (the parsers never reach the others).
#define __builtin_cpu_supports(feature) false
