// tools/check-layers over a fixture tree (tests/data/layers): an upward include
// and a platform folder reaching into src/ are named, and an include on the
// checker's allow-list, a lower one and one of the folder's own pass.

#include <gtest/gtest.h>

#include <string>

#include "../common/shell.h"

namespace {

TEST(CheckLayers, NamesEveryIncludeAgainstTheLayersAndPassesTheAllowedOne) {
    const std::string data = TBX_TEST_DATA;
    const tbxtest::Shell r = tbxtest::shell(tbxtest::quoted(data + "/../../tools/check-layers") + " --root " +
                                            tbxtest::quoted(data + "/layers") + " 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "src/model/low.h:3: model includes higher folder generator (generator/high.h)\n"
              "platform/plug/host.h:3: plug includes the src folder model (model/low.h)\n");
}

}  // namespace
