// Every family of the primitive layer.
#pragma once
#include "prim/arith.h"
#include "prim/border.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/dct.h"
#include "prim/filter.h"
#include "prim/memory.h"
#include "prim/stats.h"
#include "prim/vector.h"
