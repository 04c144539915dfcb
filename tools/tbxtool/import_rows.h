#pragma once
// How tbxtool names an analysed import item in its rows, the same for
// `tbxtool import` and the ctl word `import`.

#include "library/import_analysis.h"

namespace tbxtool {

// "out" for an item that cannot be added, else whether it is ticked.
inline const char* importVerdict(const tbx::ImportItem& item) {
    if (!item.ok) return "out";
    return item.checked ? "add" : "unticked";
}

}  // namespace tbxtool
