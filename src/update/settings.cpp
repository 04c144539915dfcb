#include "update/settings.h"

// The values come from the build (see CMakeLists.txt); only this file sees them.
#ifndef TBX_UPDATE_KEY
#define TBX_UPDATE_KEY ""
#endif
#ifndef TBX_UPDATE_SERVER
#define TBX_UPDATE_SERVER ""
#endif
#ifndef TBX_UPDATE_CA
#define TBX_UPDATE_CA ""
#endif
#ifndef TBX_PRODUCT_PAGE
#define TBX_PRODUCT_PAGE ""
#endif

namespace tbx::upd {

const char* buildKeyLine() { return TBX_UPDATE_KEY; }
const char* buildServerHost() { return TBX_UPDATE_SERVER; }
const char* buildServerCa() { return TBX_UPDATE_CA; }
const char* buildProductPage() { return TBX_PRODUCT_PAGE; }

}  // namespace tbx::upd
