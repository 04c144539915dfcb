#pragma once
// Reaches up to the generator: the checker must name this line.
#include "generator/high.h"
