#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../common/files.h"
#include "../common/fuzz_cases.h"
#include "../fuzz/update_check.h"

namespace {

namespace fs = std::filesystem;

// Every input the update fuzzer ever tripped over, and the signatures, key
// line and manifest it starts from, must hold the readers' promises.
TEST(UpdateFuzzCases, EveryKeptCaseHoldsTheReadersPromises) {
    tbxtest::replayFuzzCases("update", tbxfuzz::checkUpdateInput);
}

// The starting signatures must stay signed by the fuzz key over the fuzz
// message, or the fuzzer never gets past the key comparison.
TEST(UpdateFuzzCases, StartingSignaturesVerify) {
    const fs::path dir = fs::path(TBX_FUZZ_CASES) / "update";
    tbx::upd::PubKey key;
    ASSERT_TRUE(tbx::upd::parsePubKey(tbxtest::fileText(dir / "release_key.pub"), key));
    EXPECT_EQ(tbx::upd::verify(tbxtest::fileText(dir / "release_key.sig"), tbxfuzz::kUpdateMessage,
                               tbx::upd::kReleaseNamespace, key),
              tbx::upd::Sig::ok);
    EXPECT_EQ(tbx::upd::verify(tbxtest::fileText(dir / "no_touch_sha256.sig"), tbxfuzz::kUpdateMessage,
                               tbx::upd::kReleaseNamespace, key),
              tbx::upd::Sig::noUserPresence);
}

}  // namespace
