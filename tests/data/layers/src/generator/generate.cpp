// The allow-list lets the generator's orchestration call the packages' passes.
#include "packages/pass.h"
