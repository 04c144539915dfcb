#pragma once
// A platform folder includes nothing of src/: the checker must name this line.
#include "model/low.h"
