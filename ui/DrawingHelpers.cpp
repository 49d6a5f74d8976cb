/*
 * Shared painting routines for the themed UI: grain-textured plates and screws, tracked text, tile
 * backgrounds, glows, lamps, a power icon and pre-rendered knob bodies. Two image caches live in
 * one DeletedAtShutdown singleton that is used from the message thread. Grain textures are keyed
 * by size and tint and evicted oldest first. Knob bodies are keyed by theme revision, radius,
 * device scale, style and colour, and the whole cache is cleared on a theme change or when full.
 * Several routines branch on theme::currentTheme, so a theme must be applied before painting.
 */
#include "ui/DrawingHelpers.h"

#include "ui/Theme.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <vector>

namespace
{
// Grain cache capacity; once it is reached, the oldest entry is erased before each new one is
// added.
constexpr size_t maxGrainEntries = 25;
// Knob-body cache capacity; reaching it clears every entry rather than evicting one.
constexpr size_t maxKnobBodyEntries = 49;

struct GrainEntry
{
    // Sizes as the caller requested them, before renderGrainTexture raises them to at least 1.
    int width = 0, height = 0;
    juce::uint32 tint = 0;
    juce::Image image;
};

struct KnobBodyEntry
{
    // theme::themeRevision at render time; after getKnobBodyImage's flush, all entries hold the
    // same value.
    int revision = 0;
    int radius = 0;    // whole pixels
    int scaleKey = 0;  // device scale x 100
    // true selects the metal body in renderKnobBody.
    bool style = false;
    juce::uint32 colour = 0;
    juce::Image image;
};

// Both caches in one object that JUCE deletes at shutdown, so no image outlives
// the graphics system. Message thread only.
class ImageCaches final : public juce::DeletedAtShutdown
{
public:
    // Resetting the pointer lets get() build a fresh instance if it is called after JUCE has
    // deleted this one.
    ~ImageCaches() override { instance = nullptr; }

    static ImageCaches& get()
    {
        if (instance == nullptr)
            instance = new ImageCaches();

        return *instance;
    }

    std::vector<GrainEntry> grain;  // oldest first
    // Not ordered for eviction, since a full knob-body cache is emptied as a whole.
    std::vector<KnobBodyEntry> knobBodies;

private:
    ImageCaches() = default;
    static inline ImageCaches* instance = nullptr;
};

juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }

// 0..1 to the nearest alpha byte, halves to even.
juce::uint8 alphaByte (float alpha)
{
    // Example: 0.5 x 255 = 127.5 becomes 128 and 0.006 x 255 = 1.53 becomes 2; inputs outside 0..1
    // are clamped first.
    return (juce::uint8) juce::jlimit (0.0f, 255.0f, std::nearbyint (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f));
}

juce::Point<float> polar (float cx, float cy, float radius, float angle)
{
    // Angle 0 points straight up and angles grow clockwise on screen, since y grows downwards;
    // this is the same convention addCentredArc uses in strokeArc.
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width,
                juce::Colour colour,
                juce::PathStrokeType::JointStyle joints = juce::PathStrokeType::curved,
                juce::PathStrokeType::EndCapStyle ends = juce::PathStrokeType::rounded)
{
    juce::Path arc;
    // Angles are radians from 12 o'clock; true starts the arc as a new sub-path.
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.setColour (colour);
    g.strokePath (arc, juce::PathStrokeType (width, joints, ends));
}

void radialLine (juce::Graphics& g, float cx, float cy, float angle, float inner, float outer, float width)
{
    const auto a = polar (cx, cy, inner, angle);
    const auto b = polar (cx, cy, outer, angle);
    g.drawLine (a.x, a.y, b.x, b.y, width);
}

void fillDisc (juce::Graphics& g, float cx, float cy, float radius)
{
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}

juce::ColourGradient radialGradient (juce::Colour inner, float cx, float cy, float radius, juce::Colour outer)
{
    // The outer point lies one radius to the right of the centre; the 0.001 floor keeps the two
    // points apart when radius is zero or negative.
    return juce::ColourGradient (inner, cx, cy, outer, cx + std::max (radius, 0.001f), cy, true);
}

bool isVintage() { return theme::currentTheme == themeVintage; }

// Extra spacing per gap for Vintage text: 0.13 of the font height, at least 0.55 px. An 11 px font
// gets 1.43 px.
float trackingFor (const juce::Font& font) { return std::max (0.13f * font.getHeight(), 0.55f); }

float perceivedBrightness (juce::Colour c)
{
    const auto r = c.getFloatRed(), gr = c.getFloatGreen(), b = c.getFloatBlue();
    // The weights sum to 1, so white gives 1 and black 0, while pure blue gives only sqrt(0.068) =
    // 0.26.
    return std::sqrt (0.241f * r * r + 0.691f * gr * gr + 0.068f * b * b);
}
} // namespace

//==============================================================================
int grainStrokeCount (int width, int height)
{
    // A 64-bit product keeps large sizes from overflowing, and sizes below 1 count as 1. Example:
    // 200 x 100 = 20000, / 22 = 909 strokes, with 400 and 26000 as floor and ceiling.
    const auto area = (juce::int64) std::max (1, width) * (juce::int64) std::max (1, height);
    return (int) juce::jlimit ((juce::int64) 400, (juce::int64) 26000, area / 22);
}

juce::Image renderGrainTexture (int width, int height, juce::Colour tint)
{
    const auto w = std::max (1, width);
    const auto h = std::max (1, height);

    juce::Image image (juce::Image::ARGB, w, h, false);
    juce::Graphics g (image);
    g.setColour (tint);
    g.fillAll();

    // A fixed seed gives the same pattern for every texture of the same size, so cache entries of
    // one size differ only in tint.
    juce::Random random (0x5eed1a9c);
    const auto strokes = grainStrokeCount (w, h);

    for (int i = 0; i < strokes; ++i)
    {
        // The draw order of the random values fixes the pattern; keep it.
        const auto y = random.nextFloat() * (float) h;
        const auto x = random.nextFloat() * (float) w;
        const auto length = 6.0f + random.nextFloat() * (float) w * 0.16f;
        const auto light = random.nextBool();
        // Light strokes get alpha 0.006..0.028, which alphaByte turns into bytes 2..7; dark
        // strokes are 15 per cent stronger.
        const auto a = 0.006f + random.nextFloat() * 0.022f;

        g.setColour (light ? juce::Colours::white.withAlpha (alphaByte (a))
                           : juce::Colours::black.withAlpha (alphaByte (1.15f * a)));

        // A 1-px horizontal line centred on y: the same pixels as a stroked line,
        // without building a path for each of up to 26000 strokes.
        g.fillRect (juce::Rectangle<float> (x, y - 0.5f, length, 1.0f));
    }

    return image;
}

juce::Image getGrainTexture (int width, int height, juce::Colour tint)
{
    auto& cache = ImageCaches::get().grain;
    const auto argb = tint.getARGB();

    // Linear search. A hit does not move its entry, so eviction follows insertion order, not use.
    for (auto& entry : cache)
        if (entry.width == width && entry.height == height && entry.tint == argb)
            return entry.image;

    if (cache.size() >= maxGrainEntries)
        cache.erase (cache.begin());

    cache.push_back ({ width, height, argb, renderGrainTexture (width, height, tint) });
    // The returned Image shares pixel data with the cached one, because juce::Image is reference
    // counted.
    return cache.back().image;
}

//==============================================================================
void drawPlate (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour tint, float c)
{
    // Nothing is drawn when either side is under 2 px.
    if (r.getWidth() < 2.0f || r.getHeight() < 2.0f)
        return;

    {
        juce::Graphics::ScopedSaveState save (g);

        juce::Path clip;
        clip.addRoundedRectangle (r, c);
        g.reduceClipRegion (clip);

        // The texture takes the plate's size rounded up and is placed at its truncated corner, so
        // it spans the clipped area.
        g.drawImageAt (getGrainTexture ((int) std::ceil (r.getWidth()), (int) std::ceil (r.getHeight()), tint),
                       (int) r.getX(), (int) r.getY());

        // A faint wash from white at the top to black at the bottom, laid over the grain inside
        // the clip.
        g.setGradientFill (juce::ColourGradient (white (11), r.getX(), r.getY(), black (22), r.getX(), r.getBottom(),
                                                 false));
        g.fillRect (r);
    }

    // Bevel: light from the top left.
    const auto x = r.getX() + 0.5f;
    const auto y = r.getY() + 0.5f;
    const auto right = x + std::max (r.getWidth() - 1.0f, 0.0f);
    const auto bottom = y + std::max (r.getHeight() - 1.0f, 0.0f);
    const auto inset = c * 0.5f;

    g.setColour (white (41));
    g.drawLine (x + inset, y, right - inset, y, 1.0f);
    g.setColour (white (18));
    g.drawLine (x, y + inset, x, bottom - inset, 1.0f);
    g.setColour (black (76));
    g.drawLine (x + inset, bottom, right - inset, bottom, 1.0f);
    g.setColour (black (46));
    g.drawLine (right, y + inset, right, bottom - inset, 1.0f);
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float r, float slotAngle)
{
    // Screws under 1.5 px radius are skipped.
    if (r < 1.5f)
        return;

    const auto cx = centre.x, cy = centre.y;

    g.setColour (black (87));
    // Shadow disc of radius 1.18 r, shifted 0.1 r right and 0.14 r down.
    g.fillEllipse (cx - 1.18f * r + 0.1f * r, cy - 1.18f * r + 0.14f * r, 2.36f * r, 2.36f * r);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffb9c0c6), cx - 0.6f * r, cy - 0.6f * r,
                                             juce::Colour (0xff4c5257), cx + 0.7f * r, cy + 0.7f * r, false));
    fillDisc (g, cx, cy, r);

    // The slot is 1.56 r long through the centre. slotAngle uses cos for x and sin for y from the
    // +x axis, unlike polar().
    const auto dx = 0.78f * r * std::cos (slotAngle);
    const auto dy = 0.78f * r * std::sin (slotAngle);

    g.setColour (black (158));
    g.drawLine (cx - dx, cy - dy, cx + dx, cy + dy, std::max (0.3f * r, 1.0f));

    const auto lip = 0.16f * r;
    g.setColour (white (41));
    g.drawLine (cx - dx, cy - dy - lip, cx + dx, cy + dy - lip, std::max (0.12f * r, 0.8f));

    // Butt-capped highlight on the left side, from -2.5 to -0.7 rad in addCentredArc's 12 o'clock
    // convention.
    strokeArc (g, cx, cy, 0.92f * r, -2.5f, -0.7f, std::max (0.14f * r, 0.7f), white (76),
               juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

//==============================================================================
void drawTrackedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, const juce::Font& font, juce::Colour colour,
                      float maxSpacing)
{
    // Empty text or an area under 1 px wide draws nothing.
    if (text.isEmpty() || area.getWidth() < 1.0f)
        return;

    juce::GlyphArrangement glyphs;
    // Laid out at the origin on baseline 0, then moved as a whole once the bounds are known.
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    const auto n = glyphs.getNumGlyphs();
    if (n == 0)
        return;

    // A single glyph has no gaps, and a negative maxSpacing turns tracking off.
    if (n > 1 && maxSpacing >= 0.0f)
    {
        // Example: a 100 px area, 70 px of text and 4 glyphs give 10 px of slack per gap; with
        // maxSpacing 1.43 each gap grows 1.43 px, so glyph 3 moves 4.29 px. Slack is floored at 0,
        // so text that does not fit is never squeezed.
        const auto slack = std::max ((area.getWidth() - font.getStringWidthFloat (text)) / (float) (n - 1), 0.0f);
        const auto spacing = std::min (slack, maxSpacing);

        if (spacing > 0.0f)
            for (int i = 1; i < n; ++i)
                glyphs.moveRangeOfGlyphs (i, 1, (float) i * spacing, 0.0f);
    }

    // Measured after tracking, so justification uses the widened width.
    const auto bounds = glyphs.getBoundingBox (0, -1, true);

    float dx;
    // Only the horizontal flags are read here; anything neither centred nor right is left aligned.
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        dx = area.getCentreX() - bounds.getWidth() * 0.5f - bounds.getX();
    else if (justification.testFlags (juce::Justification::right))
        dx = area.getRight() - bounds.getWidth() - bounds.getX();
    else
        dx = area.getX() - bounds.getX();

    // Glyphs were laid out on the baseline y = 0; bottom is treated as centred.
    const auto baseline = justification.testFlags (juce::Justification::top)
                              ? area.getY() + font.getAscent()
                              : area.getY() + area.getHeight() * 0.5f + (font.getAscent() - font.getDescent()) * 0.5f;

    // One move applies both the horizontal offset and the baseline to every glyph.
    glyphs.moveRangeOfGlyphs (0, -1, dx, baseline);

    // Text with perceived brightness above 0.5 gets a dark copy 0.7 px down and right, drawn
    // beneath it.
    if (perceivedBrightness (colour) > 0.5f)
    {
        g.setColour (black (76));
        glyphs.draw (g, juce::AffineTransform::translation (0.7f, 0.7f));
    }

    g.setColour (colour);
    glyphs.draw (g);
}

float themedTextWidth (const juce::Font& font, const juce::String& text)
{
    const auto plain = font.getStringWidthFloat (text);

    if (! isVintage())
        return plain;

    // Adds the most tracking drawTrackedText can apply, (length - 1) gaps of trackingFor; five
    // characters at 11 px add 4 x 1.43 = 5.72 px. The drawn spacing is smaller when the area
    // leaves less slack.
    return plain + (float) std::max (text.length() - 1, 0) * trackingFor (font);
}

void drawThemedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, const juce::Font& font, juce::Colour colour)
{
    if (isVintage())
    {
        // Vintage text is tracked by up to trackingFor per gap; other themes use plain drawText,
        // which adds an ellipsis when the text does not fit.
        drawTrackedText (g, text, area, justification, font, colour, trackingFor (font));
        return;
    }

    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, area, justification, true);
}

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

juce::Colour displayWellColour (float amount)
{
    if (isVintage())
        return juce::Colour (0xff17191c).brighter (0.6f * amount);

    return theme::background.brighter (amount);
}

void drawTileBackground (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title)
{
    // An empty rectangle draws nothing.
    if (r.isEmpty())
        return;

    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    if (isVintage())
    {
        drawPlate (g, r, theme::background, 8.0f);

        // Screws only go on tiles larger than 90 px each way. Their radius is 1.6 per cent of the
        // width, within 2.6..4.2, and they are inset by 2.6 radii; a 200 px tile gives radius 3.2
        // and inset 8.32.
        if (w > 90.0f && h > 90.0f)
        {
            const auto s = juce::jlimit (2.6f, 4.2f, 0.016f * w);
            const auto i = 2.6f * s;
            drawScrew (g, { x + i, y + i }, s, 0.35f);
            drawScrew (g, { x + w - i, y + i }, s, 1.31f);
            drawScrew (g, { x + i, y + h - i }, s, 2.62f);
            drawScrew (g, { x + w - i, y + h - i }, s, 0.88f);
        }

        // The title box starts 12 px in and 8 px down and is at most 14 px tall; its sizes are
        // floored at 0 for small tiles.
        if (title.isNotEmpty())
            drawThemedText (g, title.toUpperCase(),
                            { x + 12.0f, y + 8.0f, std::max (w - 24.0f, 0.0f), std::min (std::max (h - 16.0f, 0.0f), 14.0f) },
                            juce::Justification::topLeft, boldFont (11.0f), theme::vintageBrightText);
        return;
    }

    // Other themes get a vertical gradient from a slightly lighter to a slightly darker
    // background, a sheen over the top 28 per cent, and a 1 px outline at half-pixel offsets.
    g.setGradientFill (juce::ColourGradient (theme::background.brighter (0.045f), x, y,
                                             theme::background.darker (0.06f), x, y + h, false));
    g.fillRoundedRectangle (r, 8.0f);

    // The sheen gradient's end is floored at 0.001 px, so a zero-height tile still gets two
    // distinct points.
    const auto sheenHeight = std::max (0.28f * h, 0.0f);
    g.setGradientFill (juce::ColourGradient (white (6), x, y, juce::Colours::white.withAlpha ((juce::uint8) 0), x,
                                             y + std::max (sheenHeight, 0.001f), false));
    g.fillRoundedRectangle (x, y, w, sheenHeight, 8.0f);

    g.setColour (theme::outline);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 8.0f, 1.0f);

    if (title.isNotEmpty())
    {
        g.setColour (theme::textDim);
        // Non-Vintage titles use a 13 px bold font in textDim, drawn without tracking.
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText (title.toUpperCase(),
                    juce::Rectangle<float> (x + 12.0f, y + 8.0f, std::max (w - 24.0f, 0.0f),
                                            std::min (std::max (h - 16.0f, 0.0f), 16.0f)),
                    juce::Justification::topLeft, true);
    }
}

//==============================================================================
void strokePathWithGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float coreWidth,
                         float glowWidth, float alpha)
{
    // Widest and faintest first: k = 3 gives core + 1.5 glow at 0.25 alpha.
    for (int k = 3; k >= 1; --k)
    {
        // k = 2 gives core + glow at 0.5 alpha and k = 1 gives core + 0.5 glow at 0.75 alpha, each
        // narrower pass drawn over the wider one. Every alpha is a fraction of the alpha argument,
        // so no pass reaches it in full.
        const auto step = 0.25f * (float) k;
        g.setColour (colour.withAlpha (alphaByte ((1.0f - step) * alpha)));
        g.strokePath (path, juce::PathStrokeType (coreWidth + 2.0f * step * glowWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }
}

void drawGlowDot (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour,
                  float glowWidth, float alpha)
{
    for (int k = 3; k >= 1; --k)
    {
        const auto step = 0.25f * (float) k;
        g.setColour (colour.withAlpha (alphaByte ((1.0f - step) * alpha)));
        // The same three passes as strokePathWithGlow, with the radius growing by 0.75, 0.5 and
        // 0.25 of glowWidth.
        fillDisc (g, centre.x, centre.y, radius + step * glowWidth);
    }
}

void drawIndicatorLamp (juce::Graphics& g, juce::Point<float> c, float r, bool lit, juce::Colour glowColour,
                        juce::Colour coreColour)
{
    // A dark socket 0.8 px wider than the lamp, ringed in theme::raised.
    const auto socket = r + 0.8f;
    g.setColour (theme::background.darker (0.3f));
    fillDisc (g, c.x, c.y, socket);
    g.setColour (theme::raised);
    g.drawEllipse (c.x - socket, c.y - socket, 2.0f * socket, 2.0f * socket, 0.8f);

    // When lit, the glow reaches 0.75 x 1.7 r = 1.275 r beyond the lamp radius, with pass alphas
    // scaled from 0.35.
    if (lit)
        drawGlowDot (g, c, r, glowColour, 1.7f * r, 0.35f);

    g.setColour (lit ? coreColour : theme::track);
    // The core is 0.55 r whether lit or not; unlit it takes theme::track, which the knob tests
    // read as off.
    fillDisc (g, c.x, c.y, 0.55f * r);
}

void drawPowerIcon (juce::Graphics& g, juce::Point<float> c, float r, juce::Colour colour)
{
    juce::Path icon;
    // The ring runs from 0.24π to 1.76π clockwise from 12 o'clock, centred 0.1 r below c, leaving
    // a gap at the top for the stem.
    icon.addCentredArc (c.x, c.y + 0.1f * r, r, r, 0.0f, 0.24f * juce::MathConstants<float>::pi,
                        1.76f * juce::MathConstants<float>::pi, true);
    icon.startNewSubPath (c.x, c.y - 1.05f * r);
    icon.lineTo (c.x, c.y + 0.18f * r);

    g.setColour (colour);
    // Stroke width is 0.26 r, at least 1.4 px.
    g.strokePath (icon, juce::PathStrokeType (std::max (0.26f * r, 1.4f), juce::PathStrokeType::curved,
                                              juce::PathStrokeType::rounded));
}

float knobAngleForValue (float v, float n, float a0, float a1)
{
    // A neutral at either end, within 0.001, makes the mapping linear across the whole sweep.
    if (n <= 0.001f || n >= 0.999f)
        return a0 + v * (a1 - a0);

    const auto mid = (a0 + a1) * 0.5f;

    // Otherwise neutral maps to the middle angle and each side is scaled on its own. Example with
    // a0 = 1.25π, a1 = 2.75π and n = 0.25: v = 0.125 gives 1.625π and v = 0.625 gives 2.375π.
    if (v <= n)
        return a0 + (v / n) * (mid - a0);

    return mid + ((v - n) / (1.0f - n)) * (a1 - mid);
}

//==============================================================================
void renderKnobBody (juce::Graphics& g, float cx, float cy, float r, float startAngle, float endAngle, bool style,
                     juce::Colour colour)
{
    const auto metal = style;
    // The skirt radius is 0.84 r and the cap is 0.78 of that, at least 3 px; ticks run from 0.88 r
    // (metal) or 0.86 r out to r.
    const auto s = 0.84f * r;
    const auto capRadius = std::max (0.78f * s, 3.0f);
    const auto ticks = metal ? 5 : 7;
    const auto tickInner = (metal ? 0.88f : 0.86f) * r;

    auto body = juce::Colour (0xff9aa1a7);
    // Non-metal bodies take the fill colour with saturation capped at 0.72; the metal body ignores
    // the colour.
    if (! metal)
        body = colour.getSaturation() > 0.72f ? colour.withSaturation (0.72f) : colour;

    // Drop shadow, offset down and to the right.
    {
        const auto u = 0.86f * r;
        const auto sx = cx + 0.05f * u, sy = cy + 0.09f * u, q = 0.99f * u;
        // The shadow is centred down and right by fractions of 0.86 r and fades to transparent
        // through two extra stops.
        auto shadow = radialGradient (black (97), sx, sy, q, juce::Colours::transparentBlack);
        shadow.addColour (0.66, black (66));
        shadow.addColour (0.87, black (18));
        g.setGradientFill (shadow);
        fillDisc (g, sx, sy, q);
    }

    // Scale ticks, each with a light edge below it.
    for (int i = 0; i < ticks; ++i)
    {
        // Dividing by ticks - 1 puts the first tick on startAngle and the last on endAngle.
        const auto angle = startAngle + (float) i * (endAngle - startAngle) / (float) (ticks - 1);
        g.setColour (black (107));
        radialLine (g, cx, cy, angle, tickInner, r, 1.4f);
        g.setColour (white (76));
        // The lighter copy is shifted 0.7 px right and 0.5 px down and drawn 1 px wide.
        radialLine (g, cx + 0.7f, cy + 0.5f, angle, tickInner, r, 1.0f);
    }

    if (metal)
    {
        // Metal knobs add a dark ring 1.5 px outside r, with a light copy offset down and right.
        const auto ring = r + 1.5f;
        g.setColour (black (115));
        g.drawEllipse (cx - ring, cy - ring, 2.0f * ring, 2.0f * ring, 1.4f);
        g.setColour (white (61));
        g.drawEllipse (cx + 0.5f - ring, cy + 0.6f - ring, 2.0f * ring, 2.0f * ring, 0.9f);
    }

    // Skirt.
    g.setGradientFill (juce::ColourGradient (body.darker (0.05f), cx - 0.7f * s, cy - 0.7f * s, body.darker (0.85f),
                                             cx + 0.8f * s, cy + 0.8f * s, false));
    fillDisc (g, cx, cy, s);

    {
        // o is the width of the skirt band outside the cap, at least 1 px, and m is its middle
        // radius. A light arc from -2.2 to -0.25 rad and a dark one from 0.85 to 2.65 rad shade
        // that band on opposite sides.
        const auto o = std::max (s - capRadius, 1.0f);
        const auto m = (s + capRadius) * 0.5f;
        const auto edge = s - std::max (0.18f * o, 0.5f);
        strokeArc (g, cx, cy, m, -2.2f, -0.25f, 0.85f * o, white (82));
        strokeArc (g, cx, cy, m, 0.85f, 2.65f, 0.9f * o, black (112));
        strokeArc (g, cx, cy, edge, 0.9f, 2.3f, std::max (0.22f * o, 0.7f), white (26));
        strokeArc (g, cx, cy, edge, -2.5f, -0.3f, std::max (0.045f * s, 0.8f), white (102));
    }

    // Cap, lit from the top left.
    {
        // A radial gradient centred up and left of the cap's centre, reaching 1.98 cap radii, with
        // an almost plain body stop at 0.4.
        auto cap = radialGradient (body.brighter (0.45f), cx - 0.34f * capRadius, cy - 0.34f * capRadius,
                                   1.98f * capRadius, body.darker (0.55f));
        cap.addColour (0.4, body.brighter (0.04f));
        g.setGradientFill (cap);
        fillDisc (g, cx, cy, capRadius);
    }

    if (metal)
    {
        // Brushed metal: 36 spokes, alternately brighter.
        const auto width = std::max (0.03f * capRadius, 0.7f);
        for (int j = 0; j < 36; ++j)
        {
            const auto angle = juce::MathConstants<float>::twoPi * (float) j / 36.0f;
            // Odd spokes use alpha 0.085 (byte 22) and even ones 0.035 (byte 9).
            g.setColour (juce::Colours::white.withAlpha (alphaByte ((j % 2) == 1 ? 0.085f : 0.035f)));
            radialLine (g, cx, cy, angle, 0.15f * capRadius, 0.96f * capRadius, width);
        }
    }

    g.setColour (black (117));
    g.drawEllipse (cx - capRadius, cy - capRadius, 2.0f * capRadius, 2.0f * capRadius, 1.1f);

    // Rim highlight just inside the cap's outline.
    strokeArc (g, cx, cy, capRadius - 0.8f, -2.4f, -0.6f, std::max (0.05f * capRadius, 0.7f), white (76));

    // Specular spot.
    {
        // The white spot sits up and left of the cap's centre and is slightly stronger on metal;
        // its radius is 0.28 cap radii, at least 1.5 px.
        const auto strength = metal ? 0.09f : 0.07f;
        const auto q = std::max (0.28f * capRadius, 1.5f);
        const auto sx = cx - 0.32f * capRadius, sy = cy - 0.36f * capRadius;
        auto spot = radialGradient (juce::Colours::white.withAlpha (alphaByte (strength)), sx, sy, q,
                                    juce::Colours::white.withAlpha ((juce::uint8) 0));
        spot.addColour (0.34, juce::Colours::white.withAlpha (alphaByte (0.58f * strength)));
        spot.addColour (0.7, juce::Colours::white.withAlpha (alphaByte (0.15f * strength)));
        g.setGradientFill (spot);
        fillDisc (g, sx, sy, q);
    }
}

juce::Image getKnobBodyImage (float radius, float scale, bool style, float startAngle, float endAngle,
                              juce::Colour colour)
{
    auto& cache = ImageCaches::get().knobBodies;

    const auto revision = theme::themeRevision;
    // The radius is rounded to whole pixels and the scale to hundredths with a floor of 50, so
    // nearby sizes share one image; radius 27.4 at scale 1.999 keys as 27 and 200.
    const auto p = std::max (1, juce::roundToInt (radius));
    const auto scaleKey = std::max (50, juce::roundToInt (100.0f * scale));
    const auto argb = colour.getARGB();

    // A hit needs revision, rounded radius, scale key, style and colour all equal.
    for (auto& entry : cache)
        if (entry.revision == revision && entry.radius == p && entry.scaleKey == scaleKey && entry.style == style
            && entry.colour == argb)
            return entry.image;

    // A theme change flushes every body, whatever its size.
    if (! cache.empty() && cache.front().revision != revision)
        cache.clear();

    // After the revision flush, entries are only ever added under the current revision, so they
    // all share one and checking the front is enough. A full cache is emptied rather than trimmed.
    if (cache.size() >= maxKnobBodyEntries)
        cache.clear();

    // The side covers the diameter plus 3 px on each side in logical units, times scale, with a
    // floor of 4; p = 27 at scale 2 gives (54 + 6) x 2 = 120 px.
    const auto side = std::max (4, juce::roundToInt ((float) (2 * p + 6) * scale));
    juce::Image image (juce::Image::ARGB, side, side, true);

    {
        juce::Graphics g (image);
        // Drawing in logical units under a scale transform renders the body at device resolution,
        // with its centre 3 logical px in from each edge.
        g.addTransform (juce::AffineTransform::scale (scale));
        const auto centre = (float) p + 3.0f;
        renderKnobBody (g, centre, centre, (float) p, startAngle, endAngle, style, colour);
    }

    cache.push_back ({ revision, p, scaleKey, style, argb, image });
    return image;
}

void drawKnobBody (juce::Graphics& g, const KnobGeometry& geometry, bool style)
{
    // The physical scale is clamped to 0.5..4, matching the floor of 50 in the cache's scale key.
    const auto scale = juce::jlimit (0.5f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // The same rounded radius the cache used, so the image's 3 px margin lines up with the
    // geometry's centre.
    const auto p = (float) std::max (1, juce::roundToInt (geometry.radius));

    const auto image = getKnobBodyImage (geometry.radius, scale, style, geometry.startAngle, geometry.endAngle,
                                         geometry.fillColour);

    // An invalid image or an empty clip skips drawing; by this point the body has already been
    // fetched or rendered into the cache.
    if (! image.isValid() || g.isClipEmpty())
        return;

    // Land the image's top-left corner on a whole device pixel so it stays sharp.
    const auto tx = std::round ((geometry.centreX - p - 3.0f) * scale) / scale;
    const auto ty = std::round ((geometry.centreY - p - 3.0f) * scale) / scale;
    // Scaling by 1 / scale brings the device-resolution image back to logical size before the
    // translation is applied.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale).translated (tx, ty));
}
