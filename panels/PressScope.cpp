/*
 * Draws the Dynamics panel's history scope and its multiband strip. PressScope keeps three
 * 220-column rings (level, reduction, activity) that pushColumn writes one step ahead of
 * writeIndex; each paint reads the newest columns back from writeIndex and lines them up so the
 * newest sits at the right edge of the history area. setReadout and setTraceColour report whether
 * the drawing changed, so the panel repaints only then. In the Vintage theme paint skips the
 * traces and draws a needle meter, stepping the needle's spring by the wall-clock time since the
 * last paint. PressBandStrip draws three bipolar rows and turns clicks into a selected band.
 */
#include "panels/PressScope.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
// Bottom of the level scale: the trace maps -60..0 dB onto 0..1 of its half-height, and non-finite
// levels are stored as this value.
constexpr float levelFloorDb = -60.0f;
constexpr float reductionFullScaleDb = 24.0f; // reduction that fills the scope's height
constexpr float needleRangeDb = 20.0f;        // reduction that swings the needle to the left end
constexpr float bandFullScaleDb = 18.0f;      // band change that fills half a bar

// The needle's spring: stiffness 121 (11 rad/s squared) and damping 13.64 per second.
constexpr float needleStiffness = 121.0f;
// With stiffness 121 (11 rad/s), critical damping would be 22 per second; 13.64 gives a damping
// ratio of about 0.62, so the needle overshoots a little before it settles.
constexpr float needleDamping = 13.64f;
// Caps one integration step, so a paint after a long stall (a hidden window) cannot throw the
// needle in one huge jump.
constexpr float needleMaxStep = 0.05f; // s; a longer gap between paints moves it no further
// The step used on the first Vintage paint, when there is no earlier paint time to measure from.
constexpr float needleFirstStep = 0.016f;

// The dial spans 54 degrees, 27 either side of vertical.
constexpr float dialHalfAngleDegrees = 27.0f;

// Swaps NaN and infinity for the fallback; every stored value and readout passes through this, so
// no path or text is built from a non-finite number.
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Needle angle of a 0..1 value, radians clockwise from vertical.
float dialAngle (float u) noexcept
{
    // u = 0 gives -27 degrees, 0.5 gives 0 (vertical), 1 gives +27; the clamp lets the needle
    // overshoot only 2.7 degrees past either end of the scale.
    return juce::degreesToRadians (juce::jlimit (-0.05f, 1.05f, u) * 2.0f * dialHalfAngleDegrees - dialHalfAngleDegrees);
}
} // namespace

//==============================================================================
PressScope::PressScope()
{
    // The history starts blank: a floor level draws a band of zero thickness and zero reduction is
    // not drawn at all.
    levelHistory.fill (levelFloorDb);
    reductionHistory.fill (0.0f);
    activityHistory.fill (false);
    setInterceptsMouseClicks (false, false);
}

void PressScope::pushColumn (float levelDb, float reductionDb, bool stageActive)
{
    // The index moves before the write, so writeIndex always names the newest column; from 219 it
    // wraps to 0, and the very first push lands in column 1.
    writeIndex = (writeIndex + 1) % historyLength;
    levelHistory[(size_t) writeIndex] = finiteOr (levelDb, levelFloorDb);
    reductionHistory[(size_t) writeIndex] = finiteOr (reductionDb, 0.0f);
    activityHistory[(size_t) writeIndex] = stageActive;
}

// Snapshots the text, brightness and mode before the change and compares after, so a value that
// moves but still prints the same (-3.04 then -3.02, both "-3.0") returns false and costs no
// repaint.
bool PressScope::setReadout (float value, bool multibandMode)
{
    const auto text = getReadoutText();
    const auto wasBright = readoutIsBright();
    const auto wasMultiband = multiband;

    readout = finiteOr (value, 0.0f);
    multiband = multibandMode;
    return multiband != wasMultiband || readoutIsBright() != wasBright || getReadoutText() != text;
}

bool PressScope::readoutIsBright() const noexcept
{
    // At 0.05 dB either way: -0.04 stays dim (and reads "0.0"), -0.06 goes bright and reads
    // "-0.1".
    return std::abs (readout) > 0.05f;
}

bool PressScope::setTraceColour (juce::Colour newColour)
{
    // An unchanged colour returns early, so calling this on every tick repaints nothing.
    if (newColour == colour)
        return false;

    colour = newColour;
    requestRepaint();
    return true;
}

void PressScope::requestRepaint()
{
    // Counts every request, including those JUCE merges into a single paint.
    ++repaintRequests;
    repaint();
}

void PressScope::advanceNeedle (float dtSeconds)
{
    // Target on the 0..1 scale: 0 dB gives 1 (right end), -10 dB gives 0.5, and 20 dB or more
    // either way gives 0; the absolute value makes a band lift in MULTI swing the needle left too.
    const auto target = 1.0f - std::min (std::abs (readout), needleRangeDb) / needleRangeDb;
    // A non-finite or negative dt becomes 0, which leaves the needle where it is.
    const auto c = juce::jlimit (0.0f, needleMaxStep, finiteOr (dtSeconds, 0.0f));

    // Semi-implicit Euler: velocity first, then position from the new velocity. Example: at rest
    // at 1 with target 0.5 and dt 0.016, velocity becomes -0.5 * 121 * 0.016 = -0.968 and position
    // 1 - 0.968 * 0.016, about 0.985.
    needleVelocity += ((target - needlePosition) * needleStiffness - needleVelocity * needleDamping) * c;
    // Only the position is clamped to the dial's drawable range; the velocity keeps its value.
    needlePosition = juce::jlimit (-0.05f, 1.05f, needlePosition + needleVelocity * c);
}

juce::String PressScope::getReadoutText() const
{
    // A value that rounds to zero reads "0.0", not "-0.0": an idle compressor shows -0 dB otherwise.
    const auto shown = std::round (readout * 10.0f) / 10.0f;
    // -0.0f compares equal to 0.0f, so small values on either side of zero both land here.
    if (shown == 0.0f)
        return "0.0";

    // One decimal place, with a plus added to positive values: 2.34 reads "+2.3", -6.0 reads
    // "-6.0".
    const auto text = juce::String (readout, 1);
    return readout > 0.0f ? "+" + text : text;
}

juce::String PressScope::getReadoutLabel() const
{
    return multiband ? "MOV" : "GR";
}

//==============================================================================
void PressScope::paint (juce::Graphics& g)
{
    // A zero-sized scope draws nothing, in either theme.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    // The Vintage meter replaces the whole drawing, the text readout included.
    if (theme::currentTheme == themeVintage)
    {
        paintVintage (g, { 0.0f, 0.0f, w, h });
        return;
    }

    // Width of the text column at the right: 28% of the width, never above 34 px or the width
    // itself. At w = 300 it is 34 (history 266 px); at w = 100 it is 28 (history 72 px).
    const auto r = std::min (w, std::min (0.28f * w, 34.0f));
    const auto a = w - r;

    g.setColour (displayWellColour (0.04f));
    g.fillRoundedRectangle (0.0f, 0.0f, a, h, 3.0f);

    // One column per pixel, at most 220. At a history width of 266 all 220 show with the oldest at
    // x = 47; at 72 only the newest 72 show. A path needs at least two points.
    const auto n = std::min ((int) a, historyLength);
    if (n > 1)
    {
        drawLevelTrace (g, a, h, n);
        drawReductionTrace (g, a, h, n);

        // Activity ticks: a 4-px mark along the top edge in the hot colour, one pixel wide, at
        // each column whose stage acted, using the same right-aligned mapping as the traces.
        g.setColour (theme::hotColour.withAlpha ((juce::uint8) 230));
        for (int i = 0; i < n; ++i)
            if (activityHistory[(size_t) wrap (writeIndex - (n - 1 - i))])
                g.fillRect (a - (float) (n - 1 - i), 0.0f, 1.0f, 4.0f);
    }

    g.setColour (theme::outline);
    // The outline goes on after the traces so they never cover it; the max guards keep a 1-px-wide
    // area from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, a - 1.0f), std::max (0.0f, h - 1.0f), 3.0f, 1.0f);

    // The value text gets up to 16 px at the top of the right column; the label gets the rest
    // below it.
    const auto textHeight = std::min (h, 16.0f);
    g.setFont (juce::Font (10.5f));
    g.setColour (readoutIsBright() ? theme::text.brighter (0.55f) : theme::textDim);
    g.drawText (getReadoutText(), juce::Rectangle<float> (a, 0.0f, r, textHeight), juce::Justification::centredRight, true);

    g.setFont (boldFont (9.0f));
    g.setColour (theme::textDim);
    g.drawText (getReadoutLabel(), juce::Rectangle<float> (a, textHeight, r, h - textHeight), juce::Justification::topRight, true);
}

void PressScope::drawLevelTrace (juce::Graphics& g, float historyWidth, float height, int columns) const
{
    // The level band is mirrored about the centre line, with half leaving a 1-px margin. On a
    // 40-px scope half is 19, so -30 dB (extent 0.5) draws 9.5 px above and below the centre.
    const auto mid = height / 2.0f;
    const auto half = height / 2.0f - 1.0f;

    // Extents are worked out once because the path walks the columns twice: the top edge from
    // oldest to newest, then the bottom edge back.
    std::array<float, historyLength> extent {};
    for (int i = 0; i < columns; ++i)
    {
        const auto level = finiteOr (levelHistory[(size_t) wrap (writeIndex - (columns - 1 - i))], levelFloorDb);
        extent[(size_t) i] = juce::jlimit (0.0f, 1.0f, (level - levelFloorDb) / -levelFloorDb);
    }

    juce::Path path;
    for (int i = 0; i < columns; ++i)
    {
        const auto x = historyWidth - (float) (columns - 1 - i);
        const auto y = mid - extent[(size_t) i] * half;
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    // The bottom edge runs back from newest to oldest, so the outline closes into one polygon.
    for (int i = columns - 1; i >= 0; --i)
        path.lineTo (historyWidth - (float) (columns - 1 - i), mid + extent[(size_t) i] * half);
    path.closeSubPath();

    g.setColour (colour.withAlpha ((juce::uint8) 87));
    g.fillPath (path);
    g.setColour (colour.withAlpha ((juce::uint8) 217));
    g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void PressScope::drawReductionTrace (juce::Graphics& g, float historyWidth, float height, int columns) const
{
    juce::Path path;
    // Starts on the top edge at the oldest column, so the shape hangs down from the top.
    path.startNewSubPath (historyWidth - (float) (columns - 1), 0.0f);

    bool visible = false;
    for (int i = 0; i < columns; ++i)
    {
        const auto reduction = finiteOr (reductionHistory[(size_t) wrap (writeIndex - (columns - 1 - i))], 0.0f);
        // 0..24 dB maps to 0..height: 12 dB on a 40-px scope reaches 20 px down; negative values
        // clamp to 0.
        const auto e = juce::jlimit (0.0f, 1.0f, reduction / reductionFullScaleDb);
        // Anything below 0.002 of full scale (about 0.05 dB) counts as nothing; a history with no
        // column above that draws nothing.
        visible = visible || e > 0.002f;
        path.lineTo (historyWidth - (float) (columns - 1 - i), e * height);
    }

    if (! visible)
        return;

    // The fill is closed along the top edge, but the stroke uses the open path, so no line is
    // drawn along the top.
    auto area = path;
    area.lineTo (historyWidth, 0.0f);
    area.closeSubPath();

    g.setColour (theme::warnColour.withAlpha ((juce::uint8) 56));
    g.fillPath (area);
    g.setColour (theme::warnColour.withAlpha ((juce::uint8) 230));
    g.strokePath (path, juce::PathStrokeType (1.2f));
}

void PressScope::paintVintage (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The needle moves with wall-clock time between paints, so its swing looks the
    // same whatever the repaint rate.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The first Vintage paint uses the fixed first step, and 0 marks "never painted"; after that
    // the gap in ms becomes seconds, which advanceNeedle then caps at 0.05 s.
    const auto dt = lastPaintTime > 0.0 ? (float) ((now - lastPaintTime) * 0.001) : needleFirstStep;
    lastPaintTime = now;
    advanceNeedle (dt);

    drawVintageMeter (g, area, needlePosition, "-20", "0",
                      multiband ? "MOVEMENT dB" : "GAIN REDUCTION dB", theme::glow);
}

void PressScope::drawVintageMeter (juce::Graphics& g, juce::Rectangle<float> area, float v,
                                   const juce::String& leftLabel, const juce::String& rightLabel,
                                   const juce::String& caption, juce::Colour tint)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    if (w < 24.0f || h < 18.0f)
        return;

    g.setColour (juce::Colour (0xff1a1510));
    g.fillRoundedRectangle (area, 3.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 140));
    g.drawLine (x + 2.0f, y + 1.0f, x + w - 2.0f, y + 1.0f, 1.6f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 18));
    g.drawLine (x + 2.0f, y + h - 1.0f, x + w - 2.0f, y + h - 1.0f, 1.2f);

    g.setColour (juce::Colour (0xff0d0a07));
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 3.0f, 1.0f);

    // The face is inset 3.5% on each side and 10% at top and bottom.
    const juce::Rectangle<float> face (x + 0.035f * w, y + 0.1f * h, std::max (0.0f, 0.93f * w), std::max (0.0f, 0.8f * h));
    const auto fx = face.getX();
    const auto fy = face.getY();
    const auto fw = face.getWidth();
    const auto fh = face.getHeight();

    // The saved state restores the clip when this function returns; inside it, the arcs, needle
    // and hub are cut off at the face's edge.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (face.toNearestInt());

    juce::ColourGradient paper (juce::Colour (0xfff2e4c4), fx, fy, juce::Colour (0xffd8c49a), fx, fy + fh, false);
    paper.addColour (0.55, juce::Colour (0xffe9d7b0));
    g.setGradientFill (paper);
    g.fillRoundedRectangle (face, 2.0f);

    g.setGradientFill (juce::ColourGradient (tint.withAlpha ((juce::uint8) 76), fx + fw / 2.0f, fy - 0.1f * fh,
                                             juce::Colours::transparentBlack, fx + fw / 2.0f, fy + fh, true));
    g.fillRoundedRectangle (face, 2.0f);

    // The pivot sits below the face, far enough that the 54-degree sweep spans its width.
    const auto s = std::max (std::sin (juce::degreesToRadians (dialHalfAngleDegrees)), 0.05f);
    const auto cx = fx + fw / 2.0f;
    const auto cy = fy + 0.43f * fw / s;
    const auto scaleRadius = 0.99f * 0.43f * fw / s;
    // Angles run clockwise from vertical, and screen y grows downward, hence the minus on cos.
    const auto pointAt = [cx, cy] (float angle, float radius)
    {
        return juce::Point<float> (cx + radius * std::sin (angle), cy - radius * std::cos (angle));
    };

    juce::Path redZone;
    // The red zone sits just inside the tick radius and starts at the dial's left end, where the
    // needle rests for 20 dB or more.
    const auto redRadius = scaleRadius - 0.035f * fh;
    redZone.addCentredArc (cx, cy, redRadius, redRadius, 0.0f,
                           juce::degreesToRadians (-dialHalfAngleDegrees), -0.15079643f, true);
    g.setColour (juce::Colour (0xd9b03024));
    g.strokePath (redZone, juce::PathStrokeType (fh * 0.055f));

    g.setColour (juce::Colour (0xe02b2119));
    // 21 ticks at steps of 0.05; every fifth (0, 0.25, 0.5, 0.75, 1) is a longer, thicker major
    // tick.
    for (int i = 0; i <= 20; ++i)
    {
        const auto major = i % 5 == 0;
        const auto angle = dialAngle ((float) i / 20.0f);
        const auto inner = pointAt (angle, scaleRadius - (major ? 0.13f : 0.08f) * fh);
        const auto outer = pointAt (angle, scaleRadius);
        g.drawLine ({ inner, outer }, major ? 1.4f : 0.9f);
    }

    const juce::Rectangle<float> labelArea (fx + 5.0f, fy + 3.0f, std::max (0.0f, fw - 10.0f), std::max (0.0f, fh - 6.0f));
    g.setFont (boldFont (0.15f * fh));
    g.setColour (juce::Colour (0xff3a2e22));
    g.drawText (leftLabel, labelArea, juce::Justification::bottomLeft, false);
    g.drawText (rightLabel, labelArea, juce::Justification::bottomRight, false);

    const auto angle = dialAngle (v);
    const auto needleLength = 0.96f * 0.43f * fw / s;
    // The tail runs 0.16 fh past the pivot, opposite the tip.
    const juce::Point<float> tail (cx - 0.16f * fh * std::sin (angle), cy + 0.16f * fh * std::cos (angle));
    const auto tip = pointAt (angle, needleLength);

    // A soft shadow offset 1.2 px down and right is drawn before the needle, so the needle covers
    // it.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 56));
    g.drawLine ({ tail.translated (1.2f, 1.2f), tip.translated (1.2f, 1.2f) }, 2.1f);
    g.setColour (juce::Colour (0xff17120d));
    g.drawLine ({ tail, tip }, 1.7f);

    const auto k = 0.075f * fh;
    // The hub is drawn only if its circle reaches up into the face; with fw = 200 and fh = 40 the
    // pivot lies far below the face and this is skipped.
    if (fy + fh > cy - k)
    {
        g.setColour (juce::Colour (0xff241c14));
        g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 76));
        g.fillEllipse (cx - 0.55f * k, cy - 0.72f * k, 0.6f * k, 0.5f * k);
    }

    juce::Path glass;
    // The sheen is a triangle over the upper-left of the face, fading out toward its middle.
    glass.addTriangle (fx, fy + fh, fx, fy, fx + 0.46f * fw, fy);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 33), fx, fy,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), fx + fw / 2.0f, fy + fh, false));
    g.fillPath (glass);

    g.setFont (boldFont (0.16f * fh));
    g.setColour (juce::Colour (0x4a3b2b).withAlpha ((juce::uint8) 230));
    g.drawText (caption, juce::Rectangle<float> (fx + 4.0f, fy + 2.0f, std::max (0.0f, fw - 8.0f), std::max (0.0f, fh - 4.0f)),
                juce::Justification::centredBottom, true);
}

//==============================================================================
int PressBandStrip::bandAt (int y) const noexcept
{
    // Integer thirds of the height: at height 60, y 0..19 is LO, 20..39 MID and 40..59 HI; y
    // outside the strip clamps to the nearest row, and the max avoids dividing by zero.
    return juce::jlimit (0, 2, y * 3 / std::max (getHeight(), 1));
}

void PressBandStrip::mouseDown (const juce::MouseEvent& e)
{
    const auto band = bandAt (e.getPosition().y);
    if (band == selectedBand)
        return;

    selectedBand = band;
    repaint();

    if (onBandSelected)
        onBandSelected (band);
}

void PressBandStrip::setBandValues (float low, float mid, float high)
{
    // Does not repaint; the new values show at the next paint.
    bandValues = { finiteOr (low, 0.0f), finiteOr (mid, 0.0f), finiteOr (high, 0.0f) };
}

bool PressBandStrip::setSelectionColour (juce::Colour newColour)
{
    if (newColour == colour)
        return false;

    colour = newColour;
    repaint();
    return true;
}

void PressBandStrip::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A label column of up to 22 px, with the bar in the rest; the bar's centre is the zero line.
    const auto labelWidth = std::min (std::max (0.0f, w), 22.0f);
    const auto barWidth = std::max (0.0f, w) - labelWidth;
    const auto centre = labelWidth + barWidth / 2.0f;
    const char* const labels[] { "LO", "MID", "HI" };

    g.setFont (boldFont (8.0f));
    auto top = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // Each row takes a third of the height, cut to what is left; y and k inset it by 1 px at
        // top and bottom.
        const auto rowHeight = std::min (std::max (0.0f, h - top), h / 3.0f);
        const auto y = top + 1.0f;
        const auto k = std::max (0.0f, rowHeight - 2.0f);
        top += rowHeight;
        const auto selected = i == selectedBand;

        g.setColour (selected ? colour : theme::textDim);
        g.drawText (labels[i], juce::Rectangle<float> (0.0f, y, labelWidth, k), juce::Justification::centredLeft, true);

        g.setColour (displayWellColour (selected ? 0.1f : 0.05f));
        g.fillRect (labelWidth, y, barWidth, k);

        // 18 dB fills half a bar. With a 100-px bar, +9 dB gives u = 0.5 and d = 25: a 25-px fill
        // right of the centre in the ok colour; -9 dB fills the 25 px left of it in the warn
        // colour.
        const auto u = juce::jlimit (-1.0f, 1.0f, finiteOr (bandValues[(size_t) i], 0.0f) / bandFullScaleDb);
        const auto d = barWidth * u / 2.0f;
        g.setColour ((u >= 0.0f ? theme::okColour : theme::warnColour).withAlpha ((juce::uint8) 217));
        g.fillRect (std::min (centre + d, centre), y, std::abs (d), k);

        if (k > 0.0f)
        {
            g.setColour (theme::raised);
            // The zero line is snapped to a whole pixel so it draws as one sharp column, and only
            // in a row that has height.
            g.fillRect ((float) juce::roundToInt (centre), y, 1.0f, k);
        }

        if (selected)
        {
            // From just left of the bar to the strip's last column: a box one pixel wider
            // would put its right edge outside the strip, where nothing draws it.
            g.setColour (colour.withAlpha ((juce::uint8) 230));
            g.drawRect (labelWidth - 1.0f, y, std::max (0.0f, barWidth + 1.0f), k, 1.0f);
        }
    }
}
