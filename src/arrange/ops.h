#pragma once
// The edit operations on a loop, under their older include name.

#include "arrange/track_ops.h"
