// tbxtool rules audit: every style's defining figures hold in the loops the
// generator makes, and a figure that does not hold is reported and fails.

#include <gtest/gtest.h>

#include <string>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../library/scan_fixture.h"

namespace {

using tbxtest::quoted;

TEST(RulesAudit, EveryStyleCarriesItsDefiningFigures) {
    // Forty seeds are audited for each style, and the exit status alone would not tell a passed
    // audit from one that had no figures to check, so the summary text is checked as well.
    const tbxtest::Shell r = tbxtest::tbxtool("rules audit --seeds 40", false);
    EXPECT_EQ(r.status, 0) << r.out;
    // The leading comma and space pin the count to exactly 0; without them "10 below 95%" would
    // match too.
    EXPECT_NE(r.out.find(", 0 below 95%, 0 styles without figures\n"), std::string::npos) << r.out;
}

TEST(RulesAudit, AFigureThatDoesNotHoldFailsAndIsNamed) {
    tbxtest::TempDir dir;
    const auto figures = dir.path / "figures.txt";
    // Trance is named on the command line below but has no entry here. Two techno figures and one
    // for reggae_onedrop give the "3 styles, 3 figures" of the summary, and trance must show up as
    // having no figures instead of being dropped.
    tbx::scantest::writeText(figures,
                             "style techno\n"
                             "  figure \"four on the floor\" every-bar kick 1 5 9 13\n"
                             "  figure \"a kick on every step\" every-bar kick 2 or not present kick\n"
                             "style reggae_onedrop  # the one drop\n"
                             "  figure \"nothing on the one\" never kick 1 or absent #no_such_part\n");
    const tbxtest::Shell r = tbxtest::tbxtool(
        "rules audit --seeds 20 --styles techno,reggae_onedrop,trance --figures " + quoted(figures.string()), false);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("techno                     100% four on the floor\n"), std::string::npos) << r.out;
    // The percentage in front is left out of the match, since only the LOW mark matters here and
    // not how many loops missed the figure.
    EXPECT_NE(r.out.find("% LOW a kick on every step\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trance                     no figures\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("audit: 3 styles, 3 figures, "), std::string::npos) << r.out;

    tbx::scantest::writeText(figures, "style techno\n  figure \"x\" every-bar kick\n");
    const tbxtest::Shell bad = tbxtest::tbxtool("rules audit --figures " + quoted(figures.string()));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "tbxtool: figures line 2: every-bar takes other numbers\n");
}

// PARTS@PCT hears only the strokes at PCT % of the parts' loudest: the samba
// surdo's muffled first beat counts as a stroke at 60 % but not at 90 %.
TEST(RulesAudit, AVelocityFloorCountsOnlyTheLouderStrokes) {
    tbxtest::TempDir dir;
    const auto figures = dir.path / "figures.txt";
    // Both figures end in "or absent #surdo", so a loop without a surdo cannot fail them. The
    // verdicts rest on the loops that have one: beat 1 is asked for in both, and only the floor of
    // 90 makes it miss.
    tbx::scantest::writeText(figures,
                             "style samba\n"
                             "  figure \"heard on every beat\" every-bar \"#surdo@60\" 1 5 9 13 or absent #surdo\n"
                             "  figure \"as loud on one as on two\" every-bar \"#surdo@90\" 1 or absent #surdo\n");
    const tbxtest::Shell r =
        tbxtest::tbxtool("rules audit --seeds 20 --styles samba --figures " + quoted(figures.string()), false);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("samba                      100% heard on every beat\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% LOW as loud on one as on two\n"), std::string::npos) << r.out;

    // The values 0 and 101 lie just outside 1..100; the others lack the number, lack the parts, or
    // have a word for the number. The message must repeat the text as typed.
    for (const char* parts : {"kick@0", "kick@101", "kick@", "@50", "kick@loud"}) {
        tbx::scantest::writeText(figures, std::string("style techno\n  figure \"x\" every-bar ") + parts + " 1\n");
        const tbxtest::Shell bad = tbxtest::tbxtool("rules audit --figures " + quoted(figures.string()));
        EXPECT_EQ(bad.status, 1) << parts;
        EXPECT_EQ(bad.out, std::string("tbxtool: figures line 2: a velocity floor is PARTS@PCT with PCT in 1..100: ") +
                               parts + "\n")
            << parts;
    }
}

}  // namespace
