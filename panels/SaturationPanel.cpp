/*
 * Draws the Saturation tile: a 3 × 3 mode grid, Drive, Color and Mix knobs, and a square display
 * of the selected mode's transfer curve at the current drive. HeatModeGrid binds to "sat.mode"
 * through a ParameterAttachment. showValue turns parameter changes into a selected cell, a click
 * sets the value as one gesture, and advanceHighlight eases the drawn highlight toward the
 * selected cell on each tick. SaturationPanel::refresh advances the grid, updates the knob
 * accents, and invalidates the cached curve only when mode or drive moved. paint rebuilds the
 * curve lazily, and layoutContent stacks grid, curve and Drive with Color and Mix on the bottom
 * row.
 */
#include "panels/SaturationPanel.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "modules/SaturationCurve.h"

#include <cmath>

namespace
{
// Share of the remaining way the highlight travels per 16 ms tick, and the
// distances at which it settles (no repaint) or snaps (last repaint).
constexpr float highlightEasing = 0.3f;
// Within 0.002 the highlight is already in place; refresh then neither moves nor repaints it.
constexpr float highlightSettled = 0.002f;
// After a move, gaps under 0.01 are closed at once, so the last step still repaints.
constexpr float highlightSnap = 0.01f;

// Drive moves smaller than this (in 0..1 units) do not rebuild the curve.
constexpr float driveTolerance = 0.002f;

// 97 points make 96 segments of 1/48 across -1..1; point 48 lands exactly on x = 0.
constexpr int curvePoints = 97;

// The parameter's current value in its own units, snapped to a legal value; 0 when missing.
float ownValue (const juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return 0.0f;

    // getValue is normalised; it is clamped before conversion so an out-of-range value cannot
    // reach convertFrom0to1.
    return parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue()));
}
} // namespace

//==============================================================================
HeatModeGrid::HeatModeGrid (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                            const juce::StringArray& labels, const juce::String& tooltip)
    : names (labels)
{
    // An empty tooltip leaves the component's tooltip unset.
    if (tooltip.isNotEmpty())
        setTooltip (tooltip);

    // Without the parameter there is no attachment: the grid shows its initial selection and
    // mouseDown ignores clicks.
    if (auto* parameter = state.getParameter (parameterID))
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float value) { showValue (value); }, state.undoManager);
        // Pushes the stored value through showValue at once, so the grid is correct before any
        // change arrives.
        attachment->sendInitialUpdate();
    }
}

HeatModeGrid::~HeatModeGrid()
{
    // The attachment goes first so its callback, which captures this, cannot run while the grid is
    // being torn down.
    attachment.reset();
}

void HeatModeGrid::showValue (float value)
{
    // The attachment passes the value in parameter units, which is the mode index. It is truncated
    // and clamped: with nine names, 8.0 gives 8 and 11 gives 8, while a negative value gives 0.
    // With no names, last is 0.
    const auto last = std::max (names.size() - 1, 0);
    const auto index = value < 0.0f ? 0 : std::min ((int) value, last);

    // Repaints only when the selected cell actually changes.
    if (index == selectedIndex)
        return;

    selectedIndex = index;
    repaint();
}

int HeatModeGrid::cellAt (juce::Point<float> position) const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    if (names.isEmpty() || w < 1.0f || h <= 0.0f)
        return -1;

    // Float division: with integer cells a grid one or two pixels wide would divide by zero.
    const auto column = juce::jlimit (0, 2, (int) (position.x / (w / 3.0f)));
    // Clamping covers positions on or past the far edge; with w 90, x 90 gives 3, which becomes
    // column 2.
    const auto row = juce::jlimit (0, 2, (int) (position.y / (h / 3.0f)));
    // Cells are row-major; with fewer than nine names, cells past the end select the last name.
    return std::min (column + 3 * row, names.size() - 1);
}

void HeatModeGrid::mouseDown (const juce::MouseEvent& e)
{
    if (attachment == nullptr)
        return;

    const auto cell = cellAt (e.position);
    // A complete gesture sends begin, set and end together, so the host and undo see one change
    // per click.
    if (cell >= 0)
        attachment->setValueAsCompleteGesture ((float) cell);
}

void HeatModeGrid::advanceHighlight()
{
    // Row-major index to cell; for example, 5 gives column 2, row 1.
    const auto column = (float) (selectedIndex % 3);
    const auto row = (float) (selectedIndex / 3);

    if (std::abs (highlightColumn - column) <= highlightSettled && std::abs (highlightRow - row) <= highlightSettled)
    {
        highlightColumn = column;
        highlightRow = row;
        return;
    }

    // Moves 30 % of the remaining way per tick. From column 0 to 1 the gap is 0.7^n, which falls
    // under 0.01 after 13 ticks (about 0.21 s), and the next line then snaps it.
    highlightColumn += (column - highlightColumn) * highlightEasing;
    highlightRow += (row - highlightRow) * highlightEasing;

    if (std::abs (column - highlightColumn) < highlightSnap)
        highlightColumn = column;
    if (std::abs (row - highlightRow) < highlightSnap)
        highlightRow = row;

    repaint();
}

void HeatModeGrid::paint (juce::Graphics& g)
{
    if (names.isEmpty())
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto cw = w / 3.0f;
    const auto ch = h / 3.0f;

    g.setColour (theme::panel.darker (0.32f));
    // A corner radius of half a cell height gives the frame pill-shaped ends.
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, ch / 2.0f);

    const juce::Rectangle<float> highlight (cw * highlightColumn + 2.0f, ch * highlightRow + 2.0f,
                                            std::max (0.0f, cw - 4.0f), std::max (0.0f, ch - 4.0f));
    const auto highlightCorner = highlight.getHeight() / 2.0f;
    g.setColour (theme::accent);
    g.fillRoundedRectangle (highlight, highlightCorner);

    // A white sheen fading out over the highlight's top half.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.2f), 0.0f, highlight.getY(),
                                             juce::Colours::white.withAlpha (0.0f), 0.0f,
                                             highlight.getY() + highlight.getHeight() / 2.0f, false));
    g.fillRoundedRectangle (highlight, highlightCorner);

    g.setColour (theme::raised.withAlpha ((juce::uint8) 140));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), ch / 2.0f, 1.0f);

    auto font = boldFont (11.0f);
    // Starting at 1 keeps the ratio below from dividing by zero when every name is empty.
    float widest = 1.0f;
    for (const auto& name : names)
        widest = std::max (widest, font.getStringWidthFloat (name));
    if (widest > cw - 6.0f)
        font = boldFont (std::max (8.0f, (cw - 6.0f) * 11.0f / widest));

    g.setFont (font);
    for (int i = 0; i < names.size(); ++i)
    {
        // The text colour follows the selection at once; only the highlight glides.
        g.setColour (i == selectedIndex ? theme::background : theme::textDim);
        g.drawText (names[i], juce::Rectangle<float> ((float) (i % 3) * cw, (float) (i / 3) * ch, cw, ch),
                    juce::Justification::centred, true);
    }
}

//==============================================================================
SaturationPanel::SaturationPanel (juce::AudioProcessorValueTreeState& state)
    : ModuleTile (moduleSaturation),
      grid (state, "sat.mode",
            { "TAPE", "TUBE", "DRIVE", "FUZZ", "AIR", "CONSOLE", "XFMR", "SOFT", "HARD" },
            "Nine voices: tape, tube, drive (TS), fuzz, air (top band only), console, transformer (lows only), "
            "soft and hard clip"),
      driveKnob (state, "sat.drive", "Drive", moduleAccentColour (moduleSaturation, 1.0f), false, 0,
                 "How hard the signal hits this mode's curve - more drive, more harmonics"),
      colorKnob (state, "sat.color", "Color", moduleAccentColour (moduleSaturation, 1.0f), true, 1,
                 "Tilts the drive toward the low end or the top - bipolar, 0 is the mode's own natural balance"),
      mixKnob (state, "sat.mix", "Mix", moduleAccentColour (moduleSaturation, 1.0f), false, 1,
               "Parallel blend - 0% is bit-exact dry, 100% is fully saturated")
{
    // The ModuleTile bindings for the power button and trim.
    attachPowerButton (state, "sat.on");
    attachTrim (state, moduleTrimParamId (moduleSaturation));

    addAndMakeVisible (grid);
    addAndMakeVisible (driveKnob);
    addAndMakeVisible (colorKnob);
    addAndMakeVisible (mixKnob);

    // Kept for refresh; each may be null when the layout lacks the parameter.
    modeParameter = state.getParameter ("sat.mode");
    driveParameter = state.getParameter ("sat.drive");
}

SaturationPanel::~SaturationPanel() = default;

void SaturationPanel::refresh()
{
    grid.advanceHighlight();
    // Only the three knobs take the accent; the tile has no switches.
    refreshAccent ({ &driveKnob, &colorKnob, &mixKnob }, {});

    // The parameters' own values: the display shows what the user set, not what a macro makes of it.
    const auto mode = modeParameter != nullptr ? juce::roundToInt (ownValue (modeParameter)) : 0;
    const auto drive = ownValue (driveParameter);

    // Small drive jitter and unchanged modes neither invalidate nor repaint the curve.
    if (mode == shownMode && std::abs (drive - shownDrive) < driveTolerance)
        return;

    shownMode = mode;
    shownDrive = drive;
    curveValid = false;
    // Only marks the curve stale and repaints its square; the path itself is rebuilt in paint.
    repaint (curveArea);
}

void SaturationPanel::rebuildCurve()
{
    curvePath.clear();

    const auto area = curveArea.toFloat();
    const auto curve = makeSaturationCurve (shownMode, shownDrive);

    for (int i = 0; i < curvePoints; ++i)
    {
        // x runs from -1 to 1; y is clamped to -1..1 and flipped, since screen y grows downward.
        // For an area at (10, 20) of 80 × 80, x = -1 maps to 10, x = 1 maps to 90, and y = 1 maps
        // to 20.
        const auto x = 2.0f * (float) i / (float) (curvePoints - 1) - 1.0f;
        const auto y = juce::jlimit (-1.0f, 1.0f, saturationShape (shownMode, x, curve));
        const juce::Point<float> point (area.getX() + area.getWidth() / 2.0f + area.getWidth() * x / 2.0f,
                                        area.getY() + area.getHeight() / 2.0f - area.getHeight() * y / 2.0f);
        if (i == 0)
            curvePath.startNewSubPath (point);
        else
            curvePath.lineTo (point);
    }

    curveValid = true;
    // Counts rebuilds, so the laziness can be checked from outside.
    ++curveBuilds;
}

void SaturationPanel::paint (juce::Graphics& g)
{
    ModuleTile::paint (g);

    // Nothing has been laid out yet, so there is no display to draw.
    if (curveArea.getWidth() <= 0 || curveArea.getHeight() <= 0)
        return;

    const auto area = curveArea.toFloat();
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (displayWellColour (0.04f));
    g.fillRoundedRectangle (area, 3.0f);

    g.setColour (theme::track);
    // The y = x diagonal, from bottom-left to top-right, shows the unsaturated reference line.
    g.drawLine (x, y + h, x + w, y, 1.0f);

    g.setColour (theme::raised.withAlpha ((juce::uint8) 153));
    g.drawLine (x, y + h / 2.0f, x + w, y + h / 2.0f, 1.0f);
    g.drawLine (x + w / 2.0f, y, x + w / 2.0f, y + h, 1.0f);

    // Built on first paint after invalidation, so several changes within one frame cost one
    // rebuild.
    if (! curveValid)
        rebuildCurve();

    if (! curvePath.isEmpty())
    {
        // Dimmed while the module is off.
        g.setColour (moduleAccentColour (moduleSaturation, isModuleOn() ? 0.95f : 0.35f));
        g.strokePath (curvePath, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (theme::outline);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 3.0f, 1.0f);
}

void SaturationPanel::layoutContent (juce::Rectangle<int> content)
{
    // The curve's points are in tile coordinates, so any layout change makes them stale.
    curveValid = false;

    // The tile is still 0 x 0 while the constructor binds the trim: nothing to place
    // yet, and the fixed minimum sizes below must not conjure a display out of nothing.
    if (content.isEmpty())
    {
        curveArea = {};
        for (auto* c : std::initializer_list<juce::Component*> { &grid, &driveKnob, &colorKnob, &mixKnob })
            c->setBounds ({});
        return;
    }

    const auto x = content.getX();
    const auto w = content.getWidth();

    // The grid takes up to 60 px; the rest of the content is stacked below it.
    const auto gridHeight = std::min (content.getHeight(), 60);
    grid.setBounds (x, content.getY(), w, gridHeight);
    auto top = content.getY() + gridHeight;
    auto rest = content.getHeight() - gridHeight;

    auto gap = std::min (rest, 6);
    top += gap;
    rest -= gap;

    // A third of what is left, kept within 76..100 px but never taller than the space: rest 300
    // gives 100, while rest 50 gives min(50, 76) = 50.
    const auto knobRow = std::min (rest, juce::jlimit (76, 100, rest / 3));
    if (knobRow > 0)
    {
        // The Color and Mix row sits at the bottom of the remaining space.
        layoutInGrid ({ x, top + rest - knobRow, w, knobRow }, { &colorKnob, &mixKnob }, 2);
    }
    else
    {
        // layoutInGrid leaves its components where they were when it has no room.
        colorKnob.setBounds ({});
        mixKnob.setBounds ({});
    }
    rest -= knobRow;

    rest -= std::min (rest, 6);

    // The square keeps 54..104 px even when its strip is shorter, and is centred on the strip.
    // With rest 40 the side is 54, the strip 40, and the square starts 7 px above it.
    const auto side = juce::jlimit (54, 104, std::min (rest / 3, w - 8));
    const auto strip = std::min (rest, side);
    curveArea = { x + (w - side) / 2, top + (strip - side) / 2, side, side };
    top += strip;
    rest -= strip;

    gap = std::min (rest, 6);
    top += gap;
    rest -= gap;

    // Drive is at least 84 px wide, at most 132 px, otherwise two thirds of the remaining height
    // capped at the width. With rest 180 and w 200 it is 120 wide and min(150, 180) = 150 high,
    // and it is centred 15 px down.
    const auto driveWidth = juce::jlimit (84, 132, std::min (2 * rest / 3, w));
    const auto driveHeight = std::min (driveWidth + 30, rest);
    driveKnob.setBounds (x + (w - driveWidth) / 2, top + (rest - driveHeight) / 2, driveWidth, driveHeight);
}
