/*
 * Base of every module tile. It lays out a header row with the power switch at the right edge and,
 * once attachTrim has run, the trim knob just left of it. It passes the area below the header to
 * layoutContent for the subclass, and paints the background, the accent stripe and the nickname
 * and title. Nothing polls the power switch until attachPowerButton has run, and until then the
 * tile paints as off. refreshAccent is meant to run every tick, restyling controls and repainting
 * when the switch moves.
 */
#include "panels/ModuleTile.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"

namespace
{
constexpr int headerTop = 8;
constexpr int headerSide = 10;
constexpr int headerRowHeight = 32;
// This is 6 px below the bottom of the header row, which ends at 8 + 32 = 40.
constexpr int contentTop = 46;

constexpr int powerSlot = 26;
constexpr int powerWidth = 24;
constexpr int powerHeight = 26;
constexpr int trimSlot = 36;
constexpr int trimSize = 32;

// Pixels of mouse travel for a full sweep of the trim knob: normal and with Shift.
constexpr int trimDragPixels = 400;
// Shift-dragging is eight times finer than a normal drag.
constexpr int trimFineDragPixels = 3200;
constexpr int popupHoverTimeoutMs = 2000;

// Sets the slider's rotary fill only when its effective colour differs.
void applyFill (juce::Slider& slider, juce::Colour colour)
{
    // Comparing first means a per-tick call leaves an unchanged slider alone.
    if (slider.findColour (juce::Slider::rotarySliderFillColourId) != colour)
        slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
}
} // namespace

//==============================================================================
ModuleTile::ModuleTile (int index)
    : nickname (moduleNickname (index)),
      title (moduleTitle (index)),
      moduleIndex (index),
      powerButton ({}, LitButton::powerStyle)
{
    addAndMakeVisible (powerButton);
    // This is the extent until attachTrim sets the trim's own 400/3200.
    trimSlider.dragExtentPixels = { 250, 2000 };
    powerButton.setLitColour (accentColour());
    powerButton.setTooltip (nickname + " (" + title.toLowerCase() + ") on/off");
}

ModuleTile::~ModuleTile() = default;

juce::Colour ModuleTile::accentColour() const
{
    return moduleAccentColour (moduleIndex, 1.0f);
}

bool ModuleTile::isModuleOn() const
{
    // With no parameter bound the tile counts as off; otherwise the normalised value must exceed
    // one half.
    return powerParameter != nullptr && powerParameter->getValue() > 0.5f;
}

void ModuleTile::attachPowerButton (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    // The old attachment lets go of the button before the new one binds to it.
    powerAttachment.reset();
    powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, powerButton);
    // An ID the state lacks leaves this null, so isModuleOn stays false.
    powerParameter = state.getParameter (parameterID);

    if (shownOn != isModuleOn())
    {
        shownOn = isModuleOn();
        repaint();
    }
}

void ModuleTile::attachTrim (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    trimSlider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    trimSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    trimSlider.setColour (juce::Slider::rotarySliderFillColourId, accentColour());
    trimSlider.getProperties().set ("trim", true);
    trimSlider.getProperties().set ("bipolar", true);
    trimSlider.getProperties().set ("neutral", 0.5);
    trimSlider.dragExtentPixels = { trimDragPixels, trimFineDragPixels };
    // This matches the unmodified drag extent above.
    trimSlider.setMouseDragSensitivity (trimDragPixels);
    // The value popup appears while dragging and on hover, inside the tile, and hides 2000 ms
    // after hovering.
    trimSlider.setPopupDisplayEnabled (true, true, this, popupHoverTimeoutMs);
    trimSlider.setTooltip (nickname + juce::String::fromUTF8 (" output trim - gain-stage into the next module (\xc2\xb1" "12 dB)"));
    addAndMakeVisible (trimSlider);

    trimAttachment.reset();
    trimAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, trimSlider);
    // resized places the trim only once the attachment exists, so it runs again here to give the
    // knob its bounds.
    resized();
}

void ModuleTile::refreshAccent (const std::vector<Knob*>& knobs, const std::vector<LitButton*>& buttons)
{
    const auto accent = accentColour();

    for (auto* knob : knobs)
        if (knob != nullptr)
            applyFill (knob->slider, accent);

    // setLitColour does nothing (and repaints nothing) when the colour is already the button's own.
    for (auto* button : buttons)
        if (button != nullptr)
            button->setLitColour (accent);

    // The trim is restyled only once attachTrim has set it up.
    if (trimAttachment != nullptr)
        applyFill (trimSlider, accent);

    powerButton.setLitColour (accent);

    // Polled rather than listened for: a host may move the switch from the audio thread.
    if (const auto on = isModuleOn(); on != shownOn)
    {
        shownOn = on;
        repaint();
    }
}

void ModuleTile::layoutContent (juce::Rectangle<int>) {}

//==============================================================================
void ModuleTile::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Both sizes are clamped at zero so a tiny tile never yields negative bounds.
    const auto rowWidth = std::max (0, w - 2 * headerSide);
    const auto rowHeight = std::min (headerRowHeight, std::max (0, h - 2 * headerTop));

    const auto power = std::min (rowWidth, powerSlot);
    // For a 300 px tile, rowWidth is 280 and the switch sits at x = 10 + 280 − 26 + 1 = 265, y = 8
    // + 3 = 11, centred in its 26 px slot.
    powerButton.setBounds (headerSide + rowWidth - power + (power - powerWidth) / 2,
                           headerTop + (rowHeight - powerHeight) / 2,
                           powerWidth, powerHeight);

    if (trimAttachment != nullptr)
    {
        // At the same width the trim gets min(254, 36) = 36, giving x = 10 + 254 − 36 + 2 = 230
        // and y = 8.
        const auto trim = std::min (rowWidth - power, trimSlot);
        trimSlider.setBounds (headerSide + (rowWidth - power) - trim + (trim - trimSize) / 2,
                              headerTop + (rowHeight - trimSize) / 2,
                              trimSize, trimSize);
    }

    // The bottom edge lands 8 px above the tile's. For h = 400 the height is 384 − 38 = 346, so
    // the area ends at 46 + 346 = 392.
    contentArea = { 16, contentTop,
                    std::max (0, rowWidth - 6),
                    std::max (0, std::max (0, h - 2 * headerTop) - 38) };
    // The base implementation does nothing; subclasses place their controls here.
    layoutContent (contentArea);
}

void ModuleTile::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    drawTileBackground (g, { 0.0f, 0.0f, w, h }, {});

    const bool on = isModuleOn();
    const bool vintage = theme::currentTheme == themeVintage;
    const auto accent = accentColour();

    g.setColour (accent.withAlpha (on ? 0.95f : 0.22f));
    // A 3 px accent stripe down the left edge, bright when the module is on and faint when off.
    g.fillRoundedRectangle (1.5f, 1.5f, std::min (3.0f, std::max (0.0f, w - 3.0f)), std::max (0.0f, h - 3.0f), 1.5f);

    // Header text row: the nickname first, then the title in what it leaves, both
    // clear of the power switch (and of the trim knob once there is one).
    const auto rowHeight = std::min ((float) headerRowHeight, std::max (0.0f, h - 2.0f * headerTop));
    const auto rowWidth = std::max (0.0f, w - 2.0f * headerSide);
    auto x = (float) headerSide + std::min (6.0f, rowWidth);
    auto available = rowWidth - std::min (6.0f, rowWidth);
    // 26 is the power slot; 62 adds the 36 px trim slot.
    available -= std::min (available, trimAttachment != nullptr ? 62.0f : 26.0f);

    auto nickFont = boldFont (12.5f);
    auto needed = themedTextWidth (nickFont, nickname) + 6.0f;
    if (needed > available && needed > 0.0f)
    {
        // The font shrinks in proportion, never below 9. For example, needed 120 against 90
        // available gives 12.5 × 90 / 120 = 9.375.
        nickFont = boldFont (std::max (9.0f, available * 12.5f / needed));
        needed = themedTextWidth (nickFont, nickname) + 6.0f;
    }

    // JUCE 7 has no static GlyphArrangement::getStringWidth; the font's own width
    // measures the same plain glyph run.
    const auto titleFont = boldFont (8.5f);
    const auto titleWidth = titleFont.getStringWidthFloat (title);

    const auto nickColour = on ? (vintage ? theme::vintageBrightText : theme::text.brighter (0.55f))
                               : (vintage ? theme::vintageDimText : theme::textDim);
    auto nickWidth = std::min (needed, available);
    auto nickArea = nickWidth;

    // Vintage letter-spaces the nickname. Where that spacing alone would crowd the title
    // out, the nickname closes up (toward its plain width) just enough for the title.
    const auto plainNeeded = nickFont.getStringWidthFloat (nickname) + 6.0f;
    // Close up only when the spaced nickname crowds the title but the plain width would leave room
    // for it.
    const auto closeUp = vintage && available - nickWidth < titleWidth && available - plainNeeded >= titleWidth;
    if (closeUp)
    {
        nickWidth = available - titleWidth;
        nickArea = nickWidth - 6.0f;
    }

    drawThemedText (g, nickname, { x, (float) headerTop, nickArea, rowHeight },
                    juce::Justification::centredLeft, nickFont, nickColour);
    x += nickWidth;
    // After closing up exactly the title's width remains, so the title fits.
    available = closeUp ? titleWidth : available - nickWidth;

    // A title that does not fit is left out entirely rather than clipped.
    if (available >= titleWidth)
    {
        const auto titleColour = (vintage ? theme::vintageDimText : theme::textDim).withAlpha (on ? 0.9f : 0.55f);
        drawThemedText (g, title, { x, (float) headerTop, available, rowHeight },
                        juce::Justification::centredLeft, titleFont, titleColour);
    }
}
