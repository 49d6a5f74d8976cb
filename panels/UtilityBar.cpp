/*
 * Lays out, paints and updates the Utility strip. The constructor binds every control to its state
 * parameter by ID and adds it, binding the power button only when "util.on" exists. resized hands
 * the inner width out left to right across four blocks and three gaps, so a narrow bar shortens
 * the rightmost blocks first. paint draws the title, dimmed when power is off, and the correlation
 * bar from the cached value. refresh runs each tick, polling the power parameter and the meter's
 * atomic correlation and repainting only the region whose value changed.
 */
#include "panels/UtilityBar.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/VelmoAudioProcessor.h"

#include <cmath>

namespace
{
// The row's four blocks as designed: position, knobs, channel, switches (780 px in all).
constexpr int positionBlock = 96;
constexpr int knobBlock = 216;
constexpr int channelBlock = 168;
constexpr int switchBlock = 300;
constexpr int designedRow = positionBlock + knobBlock + channelBlock + switchBlock;
constexpr int sideMargin = 12;
constexpr int knobCell = 54;
constexpr int switchWidth = 100;
constexpr int switchHeight = 24;

// Correlation moves smaller than this are not worth a repaint.
constexpr float correlationStep = 0.002f;

// Takes min(budget, size) from the budget and returns it.
int take (int& budget, int size)
{
    // Once the budget runs out, every later block gets zero: with a budget of 50, take(budget, 96)
    // returns 50 and leaves 0.
    const auto taken = std::min (budget, size);
    budget -= taken;
    return taken;
}
} // namespace

UtilityBar::UtilityBar (VelmoAudioProcessor& p, juce::AudioProcessorValueTreeState& state)
    : processor (p),
      powerButton ({}, LitButton::powerStyle),
      positionSelector (state, "util.prePost", { "PRE", "POST" },
                        "Where the utility section sits: before the whole chain, or after it"),
      channelSelector (state, "util.channel", { "ST", "M", "SD", "L", "R", "SW" },
                       "Channel routing: stereo, mono (mid), side only, left, right, swap"),
      gainKnob (state, "util.gain", "Gain", theme::accent, true, 2,
                "Trim on the whole bus, in dB - bipolar, 0 dB is the midpoint"),
      balanceKnob (state, "util.balance", "Bal", theme::accent, true, 2,
                   "Left/right balance across the whole bus - bipolar, centred is even"),
      widthKnob (state, "util.width", "Width", theme::accent, true, 2,
                 "Stereo width, in % - 0% is mono, 100% is unchanged, above widens further"),
      bassKnob (state, "util.bassFreq", "Bass", theme::accent, false, 2,
                "Corner frequency for Bass Mono, in Hz - everything below folds to mono"),
      bassMonoSwitch (state, "util.bassMono", "Bass mono",
                      "Sums everything below the Bass knob's frequency to mono - keeps the low end solid in a club or on vinyl"),
      dcBlockSwitch (state, "util.dcBlock", "DC block",
                     "Removes any DC offset in the signal - a housekeeping filter, inaudible when nothing is wrong"),
      invertLeftSwitch (state, "util.invertL", "Invert L",
                        "Flips the left channel's polarity - for fixing an out-of-phase source"),
      invertRightSwitch (state, "util.invertR", "Invert R",
                         "Flips the right channel's polarity - for fixing an out-of-phase source"),
      muteSwitch (state, "util.mute", "Mute", "Silences the whole plug-in's output, click-free")
{
    // JUCE's attachment asserts on an unknown ID; without "util.on" the button stays unbound.
    powerParameter = state.getParameter ("util.on");
    if (powerParameter != nullptr)
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, "util.on", powerButton);

    powerButton.setTooltip ("Utility section on/off");
    // A click repaints the whole bar at once; refresh catches power changes from automation or
    // presets on the next tick.
    powerButton.onClick = [this] { repaint(); };

    addAndMakeVisible (powerButton);
    addAndMakeVisible (positionSelector);
    addAndMakeVisible (channelSelector);
    for (auto* knob : { &gainKnob, &balanceKnob, &widthKnob, &bassKnob })
        addAndMakeVisible (knob);
    for (auto* s : { &bassMonoSwitch, &dcBlockSwitch, &invertLeftSwitch, &invertRightSwitch, &muteSwitch })
        addAndMakeVisible (s);
}

UtilityBar::~UtilityBar()
{
    // The lambda captures this, so it is cleared before the members are torn down.
    powerButton.onClick = nullptr;
}

void UtilityBar::resized()
{
    // Inner width between the 12 px side margins, never negative.
    const auto W = std::max (0, getWidth() - 2 * sideMargin);
    const auto H = std::max (0, getHeight());

    // With a 900 px bar, W = 876 and (876 - 780) / 3 = 32, clamped to 20, so content = 840 and x0
    // = 12 + 18 = 30. With W = 700 the gap is 6 and content is cut to 700.
    const auto gap = juce::jlimit (6, 20, (W - designedRow) / 3);
    const auto content = std::min (W, designedRow + 3 * gap);
    const auto x0 = sideMargin + (W - content) / 2;
    // For W = 700 the budget gives 96, 6, 216, 6, 168 and 6, leaving 202 of the 300 switch pixels.
    auto budget = content;

    const auto c1 = take (budget, positionBlock);
    // When the block is cut short, the offset goes negative and centres the full 96 px block on
    // the shorter span.
    const auto x1 = x0 + (c1 - positionBlock) / 2;
    // 46 is the 22 px title, a 4 px gap and the 20 px selector, centred vertically.
    const auto y1 = (H - 46) / 2;
    titleArea = { x1, y1, 66, 22 };
    // The power button sits 3 px past the 66 px title.
    powerButton.setBounds (x1 + 69, y1, 24, 22);
    positionSelector.setBounds (x1, y1 + 26, positionBlock, 20);

    const auto gap1 = take (budget, gap);
    const auto knobX = x0 + c1 + gap1;
    const auto c2 = take (budget, knobBlock);
    auto knobRoom = c2;
    auto cellX = knobX;
    for (auto* knob : { &gainKnob, &balanceKnob, &widthKnob, &bassKnob })
    {
        // Four 54 px cells fill the 216 px block exactly; a shrunken block narrows the later knobs
        // first, down to zero.
        const auto cell = take (knobRoom, knobCell);
        // 2 px inset on each side, clamped so tiny cells never get negative sizes.
        knob->setBounds (cellX + 2, 2, std::max (0, cell - 4), std::max (0, H - 4));
        cellX += cell;
    }

    const auto gap2 = take (budget, gap);
    const auto x3 = knobX + c2 + gap2;
    const auto c3 = take (budget, channelBlock);
    const auto channelX = x3 + (c3 - channelBlock) / 2;
    // 40 is the 20 px selector, a 6 px gap and the 14 px correlation bar.
    const auto y3 = (H - 40) / 2;
    channelSelector.setBounds (channelX, y3, channelBlock, 20);
    correlationArea = { channelX, y3 + 26, channelBlock, 14 };

    const auto gap3 = take (budget, gap);
    const auto c4 = take (budget, switchBlock);
    const auto x4 = x3 + c3 + gap3 + (c4 - switchBlock) / 2;
    // Two 24 px rows make 48; Mute, in the third column, sits 12 px down, between the rows.
    const auto y4 = (H - 48) / 2;
    bassMonoSwitch.setBounds (x4, y4, switchWidth, switchHeight);
    dcBlockSwitch.setBounds (x4, y4 + 24, switchWidth, switchHeight);
    invertLeftSwitch.setBounds (x4 + 100, y4, switchWidth, switchHeight);
    invertRightSwitch.setBounds (x4 + 100, y4 + 24, switchWidth, switchHeight);
    muteSwitch.setBounds (x4 + 200, y4 + 12, switchWidth, switchHeight);
}

void UtilityBar::paint (juce::Graphics& g)
{
    const bool vintage = theme::currentTheme == themeVintage;

    g.fillAll (theme::background.brighter (0.03f));
    g.setColour (theme::outline);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);

    // The normalised value above 0.5 counts as on; an unbound bar always draws its title dimmed.
    const bool on = powerParameter != nullptr && powerParameter->getValue() > 0.5f;
    const auto titleColour = on ? (vintage ? theme::vintageBrightText : theme::text.brighter (0.55f))
                                : (vintage ? theme::vintageDimText : theme::textDim);
    drawThemedText (g, "UTILITY", titleArea.toFloat(), juce::Justification::centredLeft, boldFont (10.0f), titleColour);

    // Skipped until the first layout gives the area a size.
    if (correlationArea.getWidth() > 0 && correlationArea.getHeight() > 0)
    {
        auto area = correlationArea;
        // The label takes up to 24 px; the bar gets the rest.
        const auto label = area.removeFromLeft (std::min (area.getWidth(), 24));
        drawThemedText (g, "COR", label.toFloat(), juce::Justification::centredLeft, boldFont (9.0f),
                        vintage ? theme::vintageDimText : theme::textDim);
        drawCorrelationBar (g, area.toFloat(), shownCorrelation);
    }
}

void UtilityBar::drawCorrelationBar (juce::Graphics& g, juce::Rectangle<float> area, float value)
{
    g.setColour (displayWellColour (0.05f));
    g.fillRoundedRectangle (area, 2.0f);

    const auto centre = area.getX() + area.getWidth() / 2.0f;
    const auto v = juce::jlimit (-1.0f, 1.0f, value);
    // For a bar at x 0 that is 144 px wide and a value of -0.5, centre is 72 and end is 36, so
    // 36..72 is filled.
    const auto end = centre + (area.getWidth() / 2.0f) * v;

    // The colour follows the unclamped sign. At exactly 0 the fill has no width, so nothing is
    // drawn.
    auto colour = value < 0.0f ? theme::hotColour
                               : (theme::currentTheme == themeMono ? theme::okColour : theme::accent);
    g.setColour (colour.withAlpha ((juce::uint8) 0xbf));
    const auto left = std::min (end, centre);
    const auto right = std::max (end, centre);
    if (right > left)
        g.fillRect (juce::Rectangle<float> (left, area.getY(), right - left, area.getHeight()));

    g.setColour (theme::raised);
    g.fillRect (juce::Rectangle<float> (centre - 0.5f, area.getY(), 1.0f, area.getHeight()));

    g.setColour (theme::outline);
    // The half-pixel inset keeps the 1 px stroke inside the area, and the width and height are
    // clamped for empty areas.
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, std::max (area.getWidth() - 1.0f, 0.0f),
                            std::max (area.getHeight() - 1.0f, 0.0f), 2.0f, 1.0f);
}

void UtilityBar::refresh()
{
    positionSelector.refresh();
    channelSelector.refresh();

    // The accent is set only when it differs from the theme's, so a theme change reaches the knobs
    // without a colour set on every tick.
    for (auto* knob : { &gainKnob, &balanceKnob, &widthKnob, &bassKnob })
        if (knob->slider.findColour (juce::Slider::rotarySliderFillColourId) != theme::accent)
            knob->slider.setColour (juce::Slider::rotarySliderFillColourId, theme::accent);

    // Compared as an int so that the initial -1 forces a title repaint on the first tick.
    const auto on = powerParameter != nullptr && powerParameter->getValue() > 0.5f ? 1 : 0;
    if (on != lastOnState)
    {
        lastOnState = on;
        repaint (titleArea);
    }

    // written by the audio thread's output meter, read here once per tick
    const auto correlation = processor.outputMeter.correlation.load (std::memory_order_relaxed);
    // shownCorrelation changes only when the bar repaints, so slow drift builds up: from 0.500, a
    // reading of 0.501 is ignored but 0.503 repaints.
    if (std::abs (correlation - shownCorrelation) >= correlationStep)
    {
        shownCorrelation = correlation;
        repaint (correlationArea);
    }
}
