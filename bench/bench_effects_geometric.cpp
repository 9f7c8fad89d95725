#include "effect_bench.h"
