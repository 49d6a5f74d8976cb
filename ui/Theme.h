#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's four colour themes. Painters never read a ThemePalette: they read
// the live colours in namespace `theme` at paint time, which applyTheme fills.
//
// Message thread only: the live colours, currentTheme and themeRevision are plain
// variables with no lock; the audio thread never touches them.

// A theme index: 0 "RGB" (the default), 1 "Neon", 2 "Mono", 3 "Vintage".
using Theme = int;

enum ThemeIndex : int
{
    themeRgb = 0,
    themeNeon = 1,
    themeMono = 2,
    themeVintage = 3
};

constexpr int numThemes = 4;

// "RGB", "Neon", "Mono", "Vintage"; any other index names RGB.
juce::String themeName (int themeIndex);

// One colour per drawing role, then the index of the theme it belongs to.
struct ThemePalette
{
    juce::Colour background;  // window, display wells, tile gradients, sockets, knob wells, troughs
    juce::Colour panel;       // menus, text buttons, alerts, tooltips, call-outs, bars
    juce::Colour outline;     // borders; knob cap rings
    juce::Colour track;       // unlit indicator cores, meter scale marks
    juce::Colour raised;      // raised surfaces and edges, knob tracks
    juce::Colour text;        // primary text, knob pointers
    juce::Colour textDim;     // secondary text: labels, captions, tile titles
    juce::Colour accent;      // highlights, selections, default knob fill
    juce::Colour accentAlt;   // second colour of the Neon gradients
    juce::Colour glow;        // halo of a lit Vintage lamp
    juce::Colour glowBright;  // core of a lit Vintage lamp; Neon lit captions
    Theme theme = themeRgb;
};

// The palette of a theme; any index other than 1, 2 or 3 gives RGB (index 0).
ThemePalette makeThemePalette (int themeIndex);

// Makes a theme current: copies its palette into the live colours, sets
// currentTheme and the status colours, and increments themeRevision (also when
// the theme was already current, so caches keyed by the revision are flushed).
void applyTheme (int themeIndex);

// The accent of a module (by ModuleIndex, 0..5) in the current theme. alpha is
// 0..1 and becomes the nearest alpha byte, halves to even.
juce::Colour moduleAccentColour (int moduleIndex, float alpha = 1.0f);

namespace theme
{
// Live colours, named after their roles. They hold the RGB palette from program
// start, so anything painted before the first applyTheme is drawn in RGB.
inline juce::Colour background { 0xff0e0f13 };
inline juce::Colour panel { 0xff14161c };
inline juce::Colour outline { 0xff23262f };
inline juce::Colour track { 0xff20222a };
inline juce::Colour raised { 0xff333743 };
inline juce::Colour text { 0xffaab0be };
inline juce::Colour textDim { 0xff6b7180 };
inline juce::Colour accent { 0xff2ad0c4 };
inline juce::Colour accentAlt { 0xff8a7cff };
inline juce::Colour glow { 0xff2ad0c4 };
inline juce::Colour glowBright { 0xff8ff0e8 };

// Normal, caution and overload states (grey shades in Mono).
inline juce::Colour okColour { 0xff4ad07a };
inline juce::Colour warnColour { 0xffe4c65b };
inline juce::Colour hotColour { 0xffe4595b };

// Fixed light and dim text over Vintage's cream-on-wood tiles (the same in every mode).
inline const juce::Colour vintageBrightText { 0xffeef1f3 };
inline const juce::Colour vintageDimText { 0xff9aa2aa };

// Index of the current theme.
inline Theme currentTheme = themeRgb;

// Incremented by every applyTheme; it only grows. The editor's timer and the
// knob-body cache compare it with the value they last saw.
inline int themeRevision = 0;
} // namespace theme
