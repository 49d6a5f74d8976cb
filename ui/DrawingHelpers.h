#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's shared material look: grain texture, Vintage plates and screws,
// tracked and theme-aware text, tile backgrounds, glows, lamps, the power icon,
// the knob angle map and the pre-rendered Vintage knob bodies.
//
// Everything here reads the live theme colours at paint time. The two image
// caches are process-wide, message thread only (no lock), and are released when
// JUCE shuts down. Angles are JUCE's: radians clockwise from 12 o'clock.

// One knob paint, as the look-and-feel works it out from a rotary slider.
struct KnobGeometry
{
    float centreX = 0.0f, centreY = 0.0f;
    float radius = 0.0f;
    float startAngle = 0.0f, endAngle = 0.0f;
    float valueAngle = 0.0f;
    float neutralAngle = 0.0f;  // where the value arc starts
    juce::Colour fillColour;    // the slider's rotarySliderFillColourId colour
    bool active = false;        // the value sits away from neutral
    bool trim = false;          // the slider's "trim" property
};

// Grain strokes for a texture of w x h px: w*h/22, kept within 400..26000.
int grainStrokeCount (int width, int height);

// A new ARGB image of the tint with fine horizontal light and dark strokes. The
// pattern is seeded, so a size and tint always give the same pixels.
juce::Image renderGrainTexture (int width, int height, juce::Colour tint);

// The cached texture of this size and tint; rendered on a miss. The cache keeps
// the 25 most recently rendered textures, oldest evicted first. The image shares
// its pixels with the cache entry and stays valid after an eviction.
juce::Image getGrainTexture (int width, int height, juce::Colour tint);

// A grained metal plate with a bevel (Vintage surfaces). Nothing below 2 px.
void drawPlate (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour tint, float cornerRadius);

// A slotted screw head; slotAngle is measured from the x axis. Nothing below radius 1.5.
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle);

// One line of text whose letters spread by up to maxSpacing px per gap, never
// beyond the area (no spacing when maxSpacing < 0). Light colours get a shadow.
void drawTrackedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, const juce::Font& font, juce::Colour colour,
                      float maxSpacing);

// Width of the text as drawThemedText lays it out (letter-spaced in Vintage).
float themedTextWidth (const juce::Font& font, const juce::String& text);

// Tracked text in Vintage, plain text with ellipses in the other themes.
void drawThemedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, const juce::Font& font, juce::Colour colour);

// The default typeface in bold at this height.
juce::Font boldFont (float height);

// Fill of a display well (meters, curves); callers pass 0.03 to 0.05.
juce::Colour displayWellColour (float amount);

// The module-tile body: a screwed plate in Vintage, a rounded gradient panel
// otherwise; a non-empty title is drawn upper-cased at the top left.
void drawTileBackground (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title);

// Three faint widening strokes around a path; the caller strokes the core itself.
void strokePathWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float coreWidth,
                         float glowWidth, float alpha);

// Three faint widening discs around a point.
void drawGlowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour,
                  float glowWidth, float alpha);

// A socketed indicator lamp: a glowing core when lit, a `track` core otherwise.
void drawIndicatorLamp (juce::Graphics& g, juce::Point<float> centre, float radius, bool lit,
                        juce::Colour glowColour, juce::Colour coreColour);

// The power symbol: an arc open at the top and a vertical bar.
void drawPowerIcon (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour);

// Angle of a 0..1 value; the neutral value n always lands mid-sweep, each side
// stretched linearly (plain linear when n is within 0.001 of an end).
float knobAngleForValue (float value, float neutral, float startAngle, float endAngle);

// Draws a Vintage knob body (style false: coloured bakelite, true: metal trim).
void renderKnobBody (juce::Graphics& g, float cx, float cy, float radius, float startAngle, float endAngle,
                     bool style, juce::Colour colour);

// The cached knob body, rendered at the device pixel scale with a 3 px margin.
// Keyed by theme revision, whole radius, scale, style and colour (not by the
// angles); the first miss after a theme change flushes the whole cache.
juce::Image getKnobBodyImage (float radius, float scale, bool style, float startAngle, float endAngle,
                              juce::Colour colour);

// Blits the cached knob body for this geometry onto whole device pixels.
void drawKnobBody (juce::Graphics& g, const KnobGeometry& geometry, bool style);
