/*
 * Provides a pill-shaped segmented selector for one choice parameter. SegmentControl paints the
 * segments, an accent highlight at the fractional shownPosition, and an outline on the segment a
 * macro currently drives; a click only reports its segment through onChange. PillSelector routes
 * that report into a ParameterAttachment, whose callback sets the selected and target indices. Its
 * refresh eases shownPosition toward the target and derives the macro outline from the mapping
 * slots, so the highlight only slides as refresh is called again and again.
 */
#include "ui/PillSelector.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/MacroMapping.h"

#include <cmath>

namespace
{
constexpr float labelHeight = 11.0f;
constexpr float minLabelHeight = 8.0f;
constexpr float easing = 0.3f;      // share of the remaining distance per tick
constexpr float settleDistance = 0.002f;
constexpr float snapDistance = 0.01f;
} // namespace

//==============================================================================
int SegmentControl::segmentAt (float x) const
{
    // Empty gives -1 and zero width 0; otherwise x maps to equal segments, clamped: width 300 with
    // 3 items takes x 250 to 2, x -5 to 0 and x 400 to 2.
    const auto n = items.size();
    if (n == 0 || getWidth() <= 0)
        return n == 0 ? -1 : 0;

    const auto segmentWidth = (float) getWidth() / (float) n;
    return juce::jlimit (0, n - 1, (int) (x / segmentWidth));
}

void SegmentControl::mouseDown (const juce::MouseEvent& e)
{
    if (items.isEmpty() || onChange == nullptr)
        return;

    // The indices change only when the owner reports the new value back.
    onChange (segmentAt (e.position.x));
}

juce::Font SegmentControl::labelFont() const
{
    auto font = boldFont (labelHeight);
    if (items.isEmpty())
        return font;

    // All labels shrink alike to fit the widest into its segment less 6 px, never below 8 px;
    // widest starts at 1 so the division never sees zero.
    const auto segmentWidth = (float) getWidth() / (float) items.size();
    float widest = 1.0f;
    for (const auto& item : items)
        widest = std::max (widest, font.getStringWidthFloat (item));

    const auto room = segmentWidth - 6.0f;
    if (widest > room)
        font.setHeight (juce::jlimit (0.1f, 10000.0f, std::max (room * labelHeight / widest, minLabelHeight)));

    return font;
}

juce::Rectangle<float> SegmentControl::highlightRect (float position) const
{
    // position may be fractional while sliding: 1.5 puts the highlight halfway between segments 1
    // and 2. The max guards an empty item list.
    const auto segmentWidth = (float) getWidth() / (float) std::max (items.size(), 1);
    return { segmentWidth * position + 2.0f, 2.0f, std::max (segmentWidth - 4.0f, 0.0f),
             std::max ((float) getHeight() - 4.0f, 0.0f) };
}

void SegmentControl::paint (juce::Graphics& g)
{
    const auto n = items.size();
    if (n == 0)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto s = w / (float) n;
    // Half the height as corner radius makes the track a pill.
    const auto e = h * 0.5f;
    const bool vintage = theme::currentTheme == themeVintage;

    g.setColour (theme::panel.darker (0.32f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, e);

    if (vintage)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89)); // inner shadow
        g.drawLine (e, 0.5f, w - e, 0.5f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 46)); // lower lip
        g.drawLine (e, h - 1.0f, w - e, h - 1.0f, 1.0f);
    }

    const auto highlight = highlightRect (shownPosition);
    const auto corner = highlight.getHeight() * 0.5f;
    g.setColour (theme::accent);
    g.fillRoundedRectangle (highlight, corner);
    // A white sheen fading out over the height of the highlight's top corner.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 51), 0.0f, 2.0f,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), 0.0f,
                                             2.0f + std::max (corner, 0.001f), false));
    g.fillRoundedRectangle (highlight, corner);

    g.setColour (theme::raised.withAlpha ((juce::uint8) 140));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), e, 1.0f);

    // The macro outline is hidden on the selected segment, which the highlight already marks.
    if (macroIndex >= 0 && macroIndex != selectedIndex)
    {
        g.setColour (theme::accent);
        g.drawRoundedRectangle (highlightRect ((float) macroIndex), corner, 1.6f);
    }

    g.setFont (labelFont());
    for (int i = 0; i < n; ++i)
    {
        // The selected label switches colour at once to stand out on the accent highlight.
        if (i == selectedIndex)
            g.setColour (vintage ? juce::Colour (0xff1d2226) : theme::background);
        else
            g.setColour (theme::textDim);

        g.drawText (items[i], juce::Rectangle<float> (s * (float) i, 0.0f, s, h), juce::Justification::centred, true);
    }
}

//==============================================================================
PillSelector::PillSelector (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                            const juce::StringArray& labels, const juce::String& tooltip)
{
    segments.items = labels;
    if (tooltip.isNotEmpty())
        segments.setTooltip (tooltip);
    addAndMakeVisible (segments);

    auto* parameter = state.getParameter (parameterID);
    if (parameter != nullptr)
    {
        // ParameterAttachment passes values in the parameter's own units, so a choice parameter
        // arrives as its index.
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float value) { showIndex (value); }, state.undoManager);

        segments.onChange = [this] (int index) { attachment->setValueAsCompleteGesture ((float) index); };
        // Sent after onChange is set, so the first showIndex fills in the starting selection.
        attachment->sendInitialUpdate();

        liveValue = state.getRawParameterValue (parameterID);
    }

    macroHost = dynamic_cast<MacroHost*> (&state.processor);
}

PillSelector::~PillSelector()
{
    // onChange dereferences attachment, so it is cleared first.
    segments.onChange = nullptr;
    attachment.reset();
}

void PillSelector::showIndex (float value)
{
    // Clamps and truncates: value 3.7 with 3 items gives 2, negatives give 0.
    const auto last = std::max (segments.items.size() - 1, 0);
    const auto index = value < 0.0f ? 0 : std::min ((int) value, last);

    // Keyed on targetIndex, so a repeated value neither repaints nor disturbs a slide in progress.
    if (index == segments.targetIndex)
        return;

    // The label colour moves now; refresh slides the highlight after it.
    segments.targetIndex = index;
    segments.selectedIndex = index;
    segments.repaint();
}

void PillSelector::refresh()
{
    const auto target = (float) segments.targetIndex;
    const auto distance = target - segments.shownPosition;

    // Within 0.002 the position settles on the target without a repaint.
    if (std::abs (distance) <= settleDistance)
    {
        segments.shownPosition = target;
    }
    else
    {
        // Each call covers 30 % of the gap: a one-segment move leaves 0.7, 0.49 and so on, and
        // snaps after 13 calls, when 0.7^13 ≈ 0.0097 is within 0.01.
        segments.shownPosition += easing * distance;
        if (std::abs (target - segments.shownPosition) <= snapDistance)
            segments.shownPosition = target;
        segments.repaint();
    }

    // Any slot targeting this parameter's live value marks it mapped; the outline then follows the
    // modulated value truncated to an index.
    int macroChoice = -1;
    if (macroHost != nullptr && liveValue != nullptr)
    {
        const auto* slots = macroHost->getMacroMappingSlots();
        bool mapped = false;
        for (int i = 0; i < maxMacroMappings && slots != nullptr && ! mapped; ++i)
            mapped = slots[i].target == liveValue;

        if (mapped)
        {
            float values[numMacros];
            for (int m = 0; m < numMacros; ++m)
                values[m] = macroHost->getMacroValue (m);

            macroChoice = (int) macroModulatedValue (slots, liveValue, values);
        }
    }

    const auto n = segments.items.size();
    int outline = -1;
    // Clamped to the last segment, so a value past the range outlines the final pill; -1 stays -1.
    if (n > 0 && macroChoice >= -1)
        outline = std::min (n - 1, macroChoice);

    // Repaints only when the outlined segment changes.
    if (outline != segments.macroIndex)
    {
        segments.macroIndex = outline;
        segments.repaint();
    }
}

void PillSelector::resized()
{
    // The segments fill the whole selector.
    segments.setBounds (getLocalBounds());
}
