#pragma once
// Includes a lower folder and its own: both are fine.
#include "generator/generate.h"
#include "model/low.h"
