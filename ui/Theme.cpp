/*
 * Turns theme indices into palettes and into the live colours in namespace `theme` that painters
 * read, and derives per-module accent colours from the current theme. makeThemePalette builds a
 * ThemePalette from an eleven-word ARGB table. applyTheme copies that palette into the live
 * colours, sets currentTheme and the status colours, then bumps themeRevision. moduleAccentColour
 * reads currentTheme, so its result follows the last applyTheme.
 */
#include "ui/Theme.h"

#include <array>
#include <cmath>

namespace
{
// Table entries map to roles in ThemePalette's field order, so each table in makeThemePalette must
// list its colours in that same order: background, panel, outline, track, raised, text, textDim,
// accent, accentAlt, glow, glowBright.
ThemePalette paletteFrom (const std::array<juce::uint32, 11>& argb, Theme index)
{
    ThemePalette p;
    p.background = juce::Colour (argb[0]);
    p.panel = juce::Colour (argb[1]);
    p.outline = juce::Colour (argb[2]);
    p.track = juce::Colour (argb[3]);
    p.raised = juce::Colour (argb[4]);
    p.text = juce::Colour (argb[5]);
    p.textDim = juce::Colour (argb[6]);
    p.accent = juce::Colour (argb[7]);
    p.accentAlt = juce::Colour (argb[8]);
    p.glow = juce::Colour (argb[9]);
    p.glowBright = juce::Colour (argb[10]);
    p.theme = index;
    return p;
}

// 0..1 to an alpha byte at the nearest integer, halves to even (0.5 gives 128).
juce::uint8 alphaByte (float alpha)
{
    // The negated test also sends NaN and negative alphas to 0, not only zero.
    if (! (alpha > 0.0f))
        return 0;

    // Catching 1 and above here keeps alpha * 255 from exceeding 255 and wrapping in the uint8
    // cast.
    if (alpha >= 1.0f)
        return 255;

    return (juce::uint8) std::nearbyint (alpha * 255.0f);
}

// Fixed Vintage accents by ModuleIndex.
constexpr std::array<juce::uint32, 6> vintageAccents { 0xff9e2f27, 0xff2f6f3c, 0xff2f5d9e,
                                                       0xffc9cdd0, 0xff2c2f33, 0xffa5721f };

// RGB accents: a red-to-violet ramp through five stops.
constexpr std::array<float, 5> rgbStopPositions { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
// Paired by index with rgbStopPositions; both arrays must keep the same length.
constexpr std::array<juce::uint32, 5> rgbStopColours { 0xffc63e30, 0xffe8c440, 0xff4acc78,
                                                       0xff3a9de8, 0xff9c4acc };

// Linear interpolation between the two stops that bracket c. Example: module 3 gives c = 0.6; the
// loop stops at k = 3 (0.75 is not below 0.6), span is 0.25, proportion is (0.6 - 0.5) / 0.25 =
// 0.4, so the result is 40 % of the way from stop 2 to stop 3.
juce::Colour rgbAccent (float c)
{
    c = juce::jlimit (0.0f, 1.0f, c);

    if (c <= 0.0f)
        return juce::Colour (rgbStopColours[0]);

    size_t k = 1;
    // k stops at the first stop at or above c and never passes the last index, so k - 1 and k
    // always bracket c.
    while (k < rgbStopPositions.size() - 1 && rgbStopPositions[k] < c)
        ++k;

    // The floor avoids dividing by zero if two stop positions ever coincide.
    const auto span = std::max (rgbStopPositions[k] - rgbStopPositions[k - 1], 1.0e-6f);
    const auto proportion = (c - rgbStopPositions[k - 1]) / span;
    return juce::Colour (rgbStopColours[k - 1]).interpolatedWith (juce::Colour (rgbStopColours[k]), proportion);
}
} // namespace

juce::String themeName (int index)
{
    switch (index)
    {
        case themeNeon: return "Neon";
        case themeMono: return "Mono";
        case themeVintage: return "Vintage";
        default: return "RGB";
    }
}

ThemePalette makeThemePalette (int index)
{
    switch (index)
    {
        case themeNeon:
            return paletteFrom ({ 0xff0a0713, 0xff150a26, 0xff2f1a4d, 0xff231038, 0xff3d2560, 0xffe6d8ff,
                                  0xff8f78c0, 0xffff2bd0, 0xff29e0ff, 0xffff2bd0, 0xff29e0ff },
                                themeNeon);
        case themeMono:
            return paletteFrom ({ 0xff0c0c0d, 0xff161617, 0xff2d2d2f, 0xff202022, 0xff3a3a3c, 0xffdcdce0,
                                  0xff78787c, 0xffeaeaee, 0xffb8b8bc, 0xffeaeaee, 0xffffffff },
                                themeMono);
        case themeVintage:
            // The only theme whose background is lighter than its panel: tiles are
            // drawn as plates on the background colour.
            return paletteFrom ({ 0xff383c40, 0xff1c1f22, 0xff26292d, 0xff33383e, 0xff4f575f, 0xfff4f6f8,
                                  0xffc2cad0, 0xffd9a441, 0xff8fa8b8, 0xffffb340, 0xffffd48a },
                                themeVintage);
        default:
            return paletteFrom ({ 0xff0e0f13, 0xff14161c, 0xff23262f, 0xff20222a, 0xff333743, 0xffaab0be,
                                  0xff6b7180, 0xff2ad0c4, 0xff8a7cff, 0xff2ad0c4, 0xff8ff0e8 },
                                themeRgb);
    }
}

// setColour-based JUCE colour IDs copy these values, so a look-and-feel must reapply them after
// this runs; painters reading `theme::` directly see the new colours at once.
void applyTheme (int index)
{
    const auto p = makeThemePalette (index);

    theme::background = p.background;
    theme::panel = p.panel;
    theme::outline = p.outline;
    theme::track = p.track;
    theme::raised = p.raised;
    theme::text = p.text;
    theme::textDim = p.textDim;
    theme::accent = p.accent;
    theme::accentAlt = p.accentAlt;
    theme::glow = p.glow;
    theme::glowBright = p.glowBright;

    theme::currentTheme = p.theme;

    // Mono swaps the status colours for greys so the whole theme stays colourless.
    const auto mono = p.theme == themeMono;
    theme::okColour = juce::Colour (mono ? 0xff6f6f74 : 0xff4ad07a);
    theme::warnColour = juce::Colour (mono ? 0xffb0b0b6 : 0xffe4c65b);
    theme::hotColour = juce::Colour (mono ? 0xffffffff : 0xffe4595b);

    // Incremented even when index equals currentTheme, so a reapply still invalidates
    // revision-keyed caches.
    ++theme::themeRevision;
}

juce::Colour moduleAccentColour (int moduleIndex, float alpha)
{
    // Spreads module indices 0..5 over 0..1: module 0 gives 0, module 5 gives 1.
    const auto c = (float) moduleIndex / 5.0f;
    const auto a = alphaByte (alpha);

    switch (theme::currentTheme)
    {
        case themeNeon:
            // Hue falls from 0.83 to 0.50 and brightness rises from 0.4 to 1.0 across the modules.
            return juce::Colour::fromHSV (0.83f - 0.33f * c, 0.9f, 0.4f + 0.6f * c, 1.0f).withAlpha (a);
        case themeMono:
            // Grey levels from 0.22 up to 0.84.
            return juce::Colour::fromHSV (0.0f, 0.0f, 0.22f + 0.62f * c, 1.0f).withAlpha (a);
        case themeVintage:
            // The index is clamped into 0..5, so the table lookup stays in range.
            return juce::Colour (vintageAccents[(size_t) juce::jlimit (0, 5, moduleIndex)]).withAlpha (a);
        default:
            return rgbAccent (c).withAlpha (a);
    }
}
