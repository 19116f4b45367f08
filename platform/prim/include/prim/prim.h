// Every family of the primitive layer.
#pragma once
#include "prim/arith.h"
#include "prim/border.h"
#include "prim/colour.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/memory.h"
#include "prim/resize.h"
#include "prim/stats.h"
