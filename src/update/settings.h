#pragma once
// What a build is told about its updates. All empty by default: such a build
// names no server and trusts no key, so it never reaches out and says "no
// update key in this build". A release build sets them at configure time
// (-DTBX_UPDATE_SERVER=host -DTBX_UPDATE_KEY="sk-ssh-ed25519@openssh.com AAAA... release"
// -DTBX_PRODUCT_PAGE=https://...; -DTBX_UPDATE_CA=file only for a private CA).

namespace tbx::upd {

const char* buildKeyLine();      // the trusted public-key line, or ""
const char* buildServerHost();   // "host" or "host:port", or ""
const char* buildServerCa();     // a CA file, or "" for the system's store
const char* buildProductPage();  // the page to get the update by hand, or ""

}  // namespace tbx::upd
