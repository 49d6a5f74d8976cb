/*
 * Checks the process-wide theme state. makeThemePalette builds a palette for each theme index.
 * applyTheme copies that palette and the status colours into the theme:: globals and bumps
 * themeRevision on every call. moduleAccentColour derives each module's accent from the current
 * theme. Each test calls applyTheme before reading globals or accents, since both depend on the
 * theme applied last.
 */
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
// Themes are process-wide: every test leaves RGB current behind it.
class ThemeTest : public ::testing::Test
{
protected:
    // Runs after every test, including failed ones, so the next test starts from RGB whatever this
    // one applied and test order does not matter.
    void TearDown() override { applyTheme (themeRgb); }
};

// Compares all eleven live theme:: colours with the palette's own fields, so a test can show the
// whole palette was copied without listing constants for each one.
void expectLiveColoursAre (const ThemePalette& p)
{
    EXPECT_EQ (theme::background, p.background);
    EXPECT_EQ (theme::panel, p.panel);
    EXPECT_EQ (theme::outline, p.outline);
    EXPECT_EQ (theme::track, p.track);
    EXPECT_EQ (theme::raised, p.raised);
    EXPECT_EQ (theme::text, p.text);
    EXPECT_EQ (theme::textDim, p.textDim);
    EXPECT_EQ (theme::accent, p.accent);
    EXPECT_EQ (theme::accentAlt, p.accentAlt);
    EXPECT_EQ (theme::glow, p.glow);
    EXPECT_EQ (theme::glowBright, p.glowBright);
}

// Reads the three status colours as packed ARGB so they compare directly with the hex constants
// the tests pass in.
void expectStatusColours (juce::uint32 ok, juce::uint32 warn, juce::uint32 hot)
{
    EXPECT_EQ (theme::okColour.getARGB(), ok);
    EXPECT_EQ (theme::warnColour.getARGB(), warn);
    EXPECT_EQ (theme::hotColour.getARGB(), hot);
}
} // namespace

TEST_F (ThemeTest, PalettesHoldTheirThemesColours)
{
    struct Case
    {
        int index;
        juce::uint32 background, panel, text, accent, glowBright;
    };

    // Only five colours per theme are pinned to constants; the remaining fields are covered by
    // expectLiveColoursAre, which compares against the palette itself.
    const Case cases[] = {
        { themeRgb, 0xff0e0f13, 0xff14161c, 0xffaab0be, 0xff2ad0c4, 0xff8ff0e8 },
        { themeNeon, 0xff0a0713, 0xff150a26, 0xffe6d8ff, 0xffff2bd0, 0xff29e0ff },
        { themeMono, 0xff0c0c0d, 0xff161617, 0xffdcdce0, 0xffeaeaee, 0xffffffff },
        { themeVintage, 0xff383c40, 0xff1c1f22, 0xfff4f6f8, 0xffd9a441, 0xffffd48a },
    };

    for (const auto& c : cases)
    {
        // One loop covers all four themes, so the trace labels any failure with the theme it came
        // from.
        SCOPED_TRACE (themeName (c.index));
        const auto p = makeThemePalette (c.index);
        EXPECT_EQ (p.theme, c.index);
        EXPECT_EQ (p.background.getARGB(), c.background);
        EXPECT_EQ (p.panel.getARGB(), c.panel);
        EXPECT_EQ (p.text.getARGB(), c.text);
        EXPECT_EQ (p.accent.getARGB(), c.accent);
        EXPECT_EQ (p.glowBright.getARGB(), c.glowBright);
    }
}

TEST_F (ThemeTest, OutOfRangeIndexGivesRgb)
{
    for (int index : { 7, -1, 4 })
    {
        SCOPED_TRACE (index);
        // Mono is applied at the start of each pass so that falling back to RGB visibly changes
        // the colours and the revision is counted from a fresh baseline.
        applyTheme (themeMono);
        const auto before = theme::themeRevision;

        applyTheme (index);

        EXPECT_EQ (makeThemePalette (index).theme, themeRgb);
        expectLiveColoursAre (makeThemePalette (themeRgb));
        EXPECT_EQ (theme::currentTheme, themeRgb);
        expectStatusColours (0xff4ad07a, 0xffe4c65b, 0xffe4595b);
        // Exactly one bump per applyTheme call, even though the requested index was not a valid
        // theme.
        EXPECT_EQ (theme::themeRevision, before + 1);
    }
}

TEST_F (ThemeTest, EveryApplyBumpsTheRevisionEvenForTheCurrentTheme)
{
    applyTheme (themeNeon);
    const auto first = theme::themeRevision;

    // Re-applying the theme that is already current still counts, so anything keyed on
    // themeRevision, such as the knob-body cache, is rebuilt whenever applyTheme runs.
    applyTheme (themeNeon);
    EXPECT_EQ (theme::themeRevision, first + 1);

    applyTheme (themeVintage);
    EXPECT_EQ (theme::themeRevision, first + 2);
    EXPECT_EQ (theme::currentTheme, themeVintage);
    expectLiveColoursAre (makeThemePalette (themeVintage));
}

TEST_F (ThemeTest, MonoGreysTheStatusColoursAndLeavingItRestoresThem)
{
    for (int next : { themeRgb, themeNeon, themeVintage })
    {
        SCOPED_TRACE (themeName (next));
        // Each pass goes into Mono and out again, so the normal status colours are checked as
        // being restored when leaving for each of three different themes.
        applyTheme (themeMono);
        expectStatusColours (0xff6f6f74, 0xffb0b0b6, 0xffffffff);

        applyTheme (next);
        expectStatusColours (0xff4ad07a, 0xffe4c65b, 0xffe4595b);
    }
}

TEST_F (ThemeTest, RgbAccentsRunFromTheFirstStopToTheLast)
{
    applyTheme (themeRgb);
    // Module 0 and module 5 land exactly on the first and last stops of the ramp.
    EXPECT_EQ (moduleAccentColour (0, 1.0f).getARGB(), 0xffc63e30u);
    EXPECT_EQ (moduleAccentColour (5, 1.0f).getARGB(), 0xff9c4accu);

    // The modules between take colours between the stops, each distinct.
    for (int i = 1; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        // Neighbours must differ, which rules out a ramp that snaps to its stops; full alpha
        // follows from the 1.0 alpha argument.
        EXPECT_NE (moduleAccentColour (i, 1.0f), moduleAccentColour (i - 1, 1.0f));
        EXPECT_EQ (moduleAccentColour (i, 1.0f).getAlpha(), 255);
    }

    // Out-of-range indexes are clamped to the ends of the ramp.
    EXPECT_EQ (moduleAccentColour (-3, 1.0f).getARGB(), 0xffc63e30u);
    EXPECT_EQ (moduleAccentColour (9, 1.0f).getARGB(), 0xff9c4accu);
}

TEST_F (ThemeTest, VintageAccentsAreTheFixedColoursClampedByIndex)
{
    applyTheme (themeVintage);
    const juce::uint32 expected[] = { 0xff9e2f27, 0xff2f6f3c, 0xff2f5d9e, 0xffc9cdd0, 0xff2c2f33, 0xffa5721f };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (moduleAccentColour (i, 1.0f).getARGB(), expected[i]) << "module " << i;

    // 0.5 x 255 = 127.5 rounds to the even neighbour.
    EXPECT_EQ (moduleAccentColour (9, 0.5f).getARGB(), 0x80a5721fu);
}

TEST_F (ThemeTest, NeonAndMonoAccentsFollowTheModuleIndex)
{
    applyTheme (themeNeon);
    const auto first = moduleAccentColour (0, 1.0f);
    EXPECT_GT (first.getRed(), first.getGreen());  // magenta
    EXPECT_GT (first.getBlue(), first.getGreen());
    // In Neon, brightness rises with the module index, so module 5 must be brighter than module 0.
    EXPECT_GT (moduleAccentColour (5, 1.0f).getBrightness(), first.getBrightness());

    applyTheme (themeMono);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        const auto c = moduleAccentColour (i, 1.0f);
        // Mono accents are pure greys, with all three channels equal.
        EXPECT_EQ (c.getRed(), c.getGreen());
        EXPECT_EQ (c.getGreen(), c.getBlue());
    }
    // 0.22 x 255 = 56.1 and 0.84 x 255 = 214.2, hence the tolerance of one either way.
    EXPECT_NEAR (moduleAccentColour (0, 1.0f).getRed(), 56, 1);   // 0.22 brightness
    EXPECT_NEAR (moduleAccentColour (5, 1.0f).getRed(), 214, 1);  // 0.84 brightness
}

TEST_F (ThemeTest, AccentAlphaIsTheNearestByteInEveryTheme)
{
    for (int t = 0; t < numThemes; ++t)
    {
        SCOPED_TRACE (themeName (t));
        applyTheme (t);

        for (int i = 0; i < 6; ++i)
        {
            // Alpha is clamped to 0..1 before rounding, so -2 gives 0 and 1.5 gives 255, while 0.5
            // gives 127.5, which rounds to the even 128.
            EXPECT_EQ (moduleAccentColour (i, 0.0f).getAlpha(), 0);
            EXPECT_EQ (moduleAccentColour (i, -2.0f).getAlpha(), 0);
            EXPECT_EQ (moduleAccentColour (i, 1.5f).getAlpha(), 255);
            EXPECT_EQ (moduleAccentColour (i, 0.5f).getAlpha(), 128);
        }
    }
}
