// Every family of the primitive layer.
#pragma once
#include "prim/arith.h"
#include "prim/blend.h"
#include "prim/border.h"
#include "prim/compare.h"
#include "prim/convert.h"
#include "prim/copy.h"
#include "prim/core.h"
#include "prim/median.h"
#include "prim/memory.h"
#include "prim/morph.h"
#include "prim/stats.h"
#include "prim/window.h"
