/*
 * Draws the editor's knobs, faders, slider text boxes, buttons, combo boxes and call-out boxes,
 * reading colours from namespace `theme` at paint time and branching on currentTheme. A rotary
 * slider goes through drawRotarySlider, which builds a KnobGeometry from the slider's bounds,
 * position and its "trim", "bipolar" and "neutral" properties. Vintage then draws a bakelite or
 * metal knob; every other theme draws an arc knob whose per-theme colours come from
 * makeKnobArcStyle. applyPalette copies the live colours into JUCE colour IDs only when called, so
 * after applyTheme it must run again before those IDs show the new theme.
 */
#include "ui/VelmoLookAndFeel.h"

#include "ui/SliderTextBox.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
// alpha is a 0..255 byte value, not 0..1.
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }

// Angles run clockwise from twelve o'clock in y-down coordinates, as JUCE rotary angles do: angle
// 0 gives (cx, cy - radius) and pi / 2 gives (cx + radius, cy).
juce::Point<float> polar (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

// A spoke along `angle` from radius `inner` out to radius `outer`.
void radialLine (juce::Graphics& g, float cx, float cy, float angle, float inner, float outer, float width)
{
    const auto a = polar (cx, cy, inner, angle);
    const auto b = polar (cx, cy, outer, angle);
    g.drawLine (a.x, a.y, b.x, b.y, width);
}

// Uses polar's angle convention; the arc runs from `from` to `to`, and drawArcKnob passes neutral
// first, then value, so the arc grows out of the neutral point toward whichever side the value
// lies on.
juce::Path arcPath (float cx, float cy, float radius, float from, float to)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return arc;
}

// Rounded caps and joins give the knob arcs round ends.
juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Perceived brightness, channels 0..1.
float luminance (juce::Colour c)
{
    // Weights sum to 1, so white gives 1.0; pure green gives about 0.83 and pure red about 0.49.
    const auto r = c.getFloatRed(), gr = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * gr * gr + 0.068f * b * b);
}
} // namespace

//==============================================================================
KnobArcStyle makeKnobArcStyle (const KnobGeometry& k)
{
    // Fields not set in a case keep KnobArcStyle's defaults; showTicks and tipGlow are set only
    // for Neon.
    KnobArcStyle style;

    switch (theme::currentTheme)
    {
        case themeNeon:
            style.capColour = theme::background.brighter (0.06f);
            style.arcColour = k.fillColour;
            style.pointerColour = k.active ? k.fillColour.brighter (0.5f) : theme::text;
            style.glowColour = k.fillColour;
            style.glowWidth = 2.2f;
            style.glowAlpha = 0.28f;
            style.showTicks = true;
            style.tipGlow = true;
            break;

        case themeMono:
        {
            // How far the value sits from neutral, as a share of the longer side.
            const auto longest = std::max ({ std::abs (k.neutralAngle - k.startAngle),
                                             std::abs (k.endAngle - k.neutralAngle), 0.001f });
            // Example: start -2.4, neutral 0, end 2.4 gives longest 2.4; a value angle of 1.2
            // gives p = 0.5. The 0.001 floor avoids dividing by zero.
            const auto p = juce::jlimit (0.0f, 1.0f, std::abs (k.valueAngle - k.neutralAngle) / longest);

            style.capColour = theme::panel.brighter (0.08f);
            style.arcColour = theme::accent.withAlpha ((juce::uint8) 235);
            style.pointerColour = theme::textDim.interpolatedWith (theme::text.brighter (0.55f), p);
            style.glowColour = juce::Colours::white;
            style.glowWidth = 1.7f;
            // Glow appears only past half of the longer side (a quarter for trim knobs) and grows
            // with p: p = 0.8 gives alpha 0.12.
            style.glowAlpha = p > (k.trim ? 0.25f : 0.5f) ? 0.15f * p : 0.0f;
            break;
        }

        // Covers RGB and any other index; Vintage knobs never reach this function in this file,
        // since drawRotarySlider sends them to drawVintageKnob.
        default:
            style.capColour = theme::panel.brighter (0.1f);
            style.arcColour = k.fillColour;
            style.pointerColour = k.active ? k.fillColour.brighter (0.35f) : theme::text;
            style.glowColour = k.fillColour;
            style.glowWidth = 1.3f;
            style.glowAlpha = 0.16f;
            break;
    }

    return style;
}

//==============================================================================
VelmoLookAndFeel::VelmoLookAndFeel()
{
    // The constructor takes whatever live colours hold at that moment, the RGB palette if
    // applyTheme has not yet run.
    applyPalette();
}

void VelmoLookAndFeel::applyPalette()
{
    using namespace theme;
    // Combo box and editor backgrounds stay transparent so the shapes drawComboBox and the slider
    // text box paint themselves show through.
    const auto transparent = juce::Colour (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::backgroundColourId, transparent);
    setColour (juce::ComboBox::arrowColourId, accent);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    // Highlighted menu text is drawn in the background colour over the accent fill.
    setColour (juce::PopupMenu::highlightedTextColourId, background);
    setColour (juce::Label::textColourId, text);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, background);
    setColour (juce::TextButton::buttonColourId, panel);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::backgroundColourId, transparent);
    setColour (juce::AlertWindow::backgroundColourId, panel);
    setColour (juce::AlertWindow::textColourId, text);
    setColour (juce::TooltipWindow::backgroundColourId, panel.brighter (0.05f));
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, outline);
}

//==============================================================================
KnobGeometry VelmoLookAndFeel::makeKnobGeometry (int x, int y, int width, int height, float sliderPos,
                                                 float startAngle, float endAngle, juce::Slider& slider)
{
    // Leaves a 2 px margin on each side; the max keeps tiny bounds from going negative. Example:
    // 40 x 50 gives w = 36, h = 46.
    const auto w = (float) std::max (width - 4, 0);
    const auto h = (float) std::max (height - 4, 0);

    KnobGeometry k;
    k.centreX = (float) x + 2.0f + w * 0.5f;
    k.centreY = (float) y + 2.0f + h * 0.5f;
    // With the example above, radius is 18 - 0.5 = 17.5, the half-pixel keeping strokes inside the
    // bounds.
    k.radius = std::min (w, h) * 0.5f - 0.5f;
    k.startAngle = startAngle;
    k.endAngle = endAngle;
    k.fillColour = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const auto& properties = slider.getProperties();
    // Sliders without the property are ordinary knobs.
    k.trim = (bool) properties.getWithDefault ("trim", false);

    if ((bool) properties.getWithDefault ("bipolar", false))
    {
        // The neutral value sits at the top; each side spreads over half the sweep.
        const auto neutral = (float) (double) properties.getWithDefault ("neutral", 0.5);
        // The neutral angle is the middle of the sweep, at the top when the sweep is symmetric
        // about zero.
        k.neutralAngle = (startAngle + endAngle) * 0.5f;
        k.valueAngle = knobAngleForValue (sliderPos, neutral, startAngle, endAngle);
    }
    else
    {
        // Unipolar knobs start from the sweep's start: sliderPos 0.25 over -2.5..2.5 gives a value
        // angle of -1.25.
        k.neutralAngle = startAngle;
        k.valueAngle = startAngle + sliderPos * (endAngle - startAngle);
    }

    // A knob within 0.001 rad of neutral counts as inactive: no value arc, no lit ticks, no tip
    // dot, and the default pointer colour.
    k.active = std::abs (k.valueAngle - k.neutralAngle) > 0.001f;
    return k;
}

void VelmoLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = makeKnobGeometry (x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);

    if (theme::currentTheme == themeVintage)
        drawVintageKnob (g, k);
    else
        drawArcKnob (g, k);
}

// Layers are painted in this order so later ones cover earlier ones: trim well, ticks, full-sweep
// track, cap, glowing value arc, tip dot, and the pointer last over the cap.
void VelmoLookAndFeel::drawArcKnob (juce::Graphics& g, const KnobGeometry& k)
{
    const auto style = makeKnobArcStyle (k);
    const auto cx = k.centreX, cy = k.centreY, r = k.radius;

    if (k.trim)
    {
        // Recessed well behind a trim knob.
        const auto well = r + 1.4f;
        // The well is a dark disc under the knob, edged with a ring that shades from light at the
        // top to dark at the bottom.
        g.setColour (theme::background.darker (0.4f));
        g.fillEllipse (cx - well, cy - well, 2.0f * well, 2.0f * well);
        g.setGradientFill (juce::ColourGradient (theme::raised.brighter (0.45f), cx, cy - well,
                                                 theme::background.darker (0.2f), cx, cy + well, false));
        g.drawEllipse (cx - well, cy - well, 2.0f * well, 2.0f * well, 1.2f);
    }

    // Trim knobs get a wider, stronger glow.
    const auto glowFactor = k.trim ? 1.8f : 1.0f;

    // Example with r = 17.5: d = max(1.66, 2) = 2, e = max(17.5 - 2.9, 4) = 14.6, q = max(14.6 -
    // 4.4, 3) = 10.2; the floors keep tiny knobs drawable.
    const auto d = std::max (0.095f * r, 2.0f);  // arc width
    const auto e = std::max (r - 1.45f * d, 4.0f);  // arc radius
    const auto q = std::max (e - 2.2f * d, 3.0f);  // cap radius

    if (style.showTicks)
    {
        // The 0.001 margins light a tick that sits exactly on the value or neutral angle despite
        // rounding.
        const auto lo = std::min (k.valueAngle, k.neutralAngle) - 0.001f;
        const auto hi = std::max (k.valueAngle, k.neutralAngle) + 0.001f;

        // Thirteen ticks, both sweep ends included; tick 6 falls on the sweep's middle.
        for (int i = 0; i <= 12; ++i)
        {
            const auto angle = k.startAngle + (k.endAngle - k.startAngle) * (float) i / 12.0f;
            const auto lit = k.active && angle >= lo && angle <= hi;
            g.setColour (lit ? k.fillColour : theme::raised.brighter (0.25f));
            // Ticks run from just outside the track arc out to the knob's radius; lit ones are
            // drawn thicker.
            radialLine (g, cx, cy, angle, e + 0.6f * d, r, lit ? std::max (0.42f * d, 1.0f) : std::max (0.3f * d, 1.0f));
        }
    }

    g.setColour (theme::raised);
    g.strokePath (arcPath (cx, cy, e, k.startAngle, k.endAngle), roundStroke (d));

    g.setColour (style.capColour);
    g.fillEllipse (cx - q, cy - q, 2.0f * q, 2.0f * q);
    g.setColour (theme::outline);
    g.drawEllipse (cx - q, cy - q, 2.0f * q, 2.0f * q, 1.0f);

    if (k.active)
    {
        const auto value = arcPath (cx, cy, e, k.neutralAngle, k.valueAngle);

        // A Neon trim knob reaches 0.28 * 1.8 = 0.504, just under the 0.55 cap.
        if (style.glowAlpha > 0.0f)
            strokePathWithGlow (g, value, style.glowColour, d, d * style.glowWidth * glowFactor,
                                std::min (style.glowAlpha * glowFactor, 0.55f));

        g.setColour (style.arcColour);
        g.strokePath (value, roundStroke (d));
    }

    // Only Neon sets tipGlow, so only Neon draws the dot near the pointer's tip.
    if (style.tipGlow && k.active)
        drawGlowDot (g, polar (cx, cy, 0.9f * q, k.valueAngle), 0.5f * d, style.glowColour, d * 1.7f * glowFactor,
                     0.25f * glowFactor);

    g.setColour (style.pointerColour);
    // The pointer spans 40 % to 90 % of the cap radius, so it stays inside the cap.
    radialLine (g, cx, cy, k.valueAngle, 0.4f * q, 0.9f * q, std::max (0.85f * d, 1.8f));
}

// The cap covers 0.78 of the 0.84 r skirt. The lamp sits opposite the middle of the sweep: for
// -2.4..2.4 the middle is 0, plus pi puts it at the bottom.
void VelmoLookAndFeel::drawVintageKnob (juce::Graphics& g, const KnobGeometry& k)
{
    const auto cx = k.centreX, cy = k.centreY, r = k.radius;
    const auto capRadius = std::max (0.78f * 0.84f * r, 3.0f);
    const auto skirtRadius = 0.84f * r;
    const auto lampAngle = (k.startAngle + k.endAngle) * 0.5f + juce::MathConstants<float>::pi;

    // The body is drawn first; pointer lines and the lamp go on top of it.
    drawKnobBody (g, k, k.trim);

    if (k.trim)
    {
        // Small metal knob.
        const auto w = std::max (0.1f * r, 1.6f);

        // A dark copy offset 0.7 px down-right acts as the pointer's shadow.
        g.setColour (black (128));
        radialLine (g, cx + 0.7f, cy + 0.7f, k.valueAngle, 0.42f * capRadius, 0.95f * capRadius, w);
        g.setColour (theme::text);
        radialLine (g, cx, cy, k.valueAngle, 0.42f * capRadius, 0.95f * capRadius, w);

        // On the skirt, a wider dark line under a narrower light one forms an engraved mark along
        // the value angle.
        g.setColour (black (115));
        radialLine (g, cx, cy, k.valueAngle, 0.99f * capRadius, 0.97f * skirtRadius, 1.3f * w);
        g.setColour (theme::text.darker (0.18f));
        radialLine (g, cx, cy, k.valueAngle, 0.99f * capRadius, 0.97f * skirtRadius, 0.75f * w);

        drawIndicatorLamp (g, polar (cx, cy, 0.9f * r, lampAngle), std::max (0.11f * r, 2.6f), k.active, theme::glow,
                           theme::glowBright);
        // Returns early so the bakelite pointer below is never drawn over a trim knob.
        return;
    }

    // Coloured bakelite knob: pointer contrast follows the body's brightness.
    const auto light = luminance (k.fillColour) > 0.62f;
    // Bodies brighter than 0.62 in luminance count as light (pure green, about 0.83, does; pure
    // red, about 0.49, does not) and get a dark pointer with a light halo; darker bodies get the
    // reverse.
    const auto w = std::max (0.1f * r, 1.4f);

    g.setColour (light ? white (71) : black (128));
    radialLine (g, cx, cy, k.valueAngle, 0.1f * r, 0.96f * capRadius, 1.6f * w);
    g.setColour (juce::Colour (light ? 0xff26292d : 0xffe9ecef));
    radialLine (g, cx, cy, k.valueAngle, 0.1f * r, 0.96f * capRadius, 0.85f * w);

    g.setColour (light ? white (56) : black (115));
    radialLine (g, cx, cy, k.valueAngle, 0.99f * capRadius, 0.97f * skirtRadius, 1.5f * w);
    g.setColour (juce::Colour (light ? 0xff3a3e43 : 0xffc9ced3));
    radialLine (g, cx, cy, k.valueAngle, 0.99f * capRadius, 0.97f * skirtRadius, 0.8f * w);

    drawIndicatorLamp (g, polar (cx, cy, 0.88f * r, lampAngle), std::max (0.09f * r, 2.0f), k.active, theme::glow,
                       theme::glowBright);
}

//==============================================================================
void VelmoLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Every linear slider is a horizontal fader, whatever its style.
    const auto r = juce::Rectangle<int> (x, y, width, height).toFloat();

    // The Vintage fader is a slot with a metal cap; the others are a filled bar.
    if (theme::currentTheme == themeVintage)
        drawVintageFader (g, r, sliderPos);
    else
        drawFader (g, r, sliderPos);

    // A slider with a text box shows its value there, not twice.
    if (slider.getTextBoxPosition() != juce::Slider::NoTextBox)
        return;

    // Without a text box, the value text is drawn centred over the fader itself.
    g.setColour (theme::text);
    g.setFont (juce::Font (12.5f));
    g.drawText (slider.getTextFromValue (slider.getValue()), r, juce::Justification::centred, true);
}

// Rotary and bar sliders keep JUCE's layout; for others the fader takes all the slider's bounds
// except the text box's strip and, on the left or right, a 3 px gap.
juce::Slider::SliderLayout VelmoLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout (slider);
    if (slider.isRotary() || slider.isBar())
        return layout;

    constexpr int gap = 3; // between a text box and its fader
    auto bounds = slider.getLocalBounds();
    const auto box = layout.textBoxBounds;

    switch (slider.getTextBoxPosition())
    {
        // Example: width 200 with a 50 px box on the left removes 53 px, leaving a 147 px fader.
        // min stops a box wider than the slider from giving a negative width.
        case juce::Slider::TextBoxLeft:  bounds.removeFromLeft (std::min (bounds.getWidth(), box.getWidth() + gap)); break;
        case juce::Slider::TextBoxRight: bounds.removeFromRight (std::min (bounds.getWidth(), box.getWidth() + gap)); break;
        // Above and below, only the box height is removed, with no gap.
        case juce::Slider::TextBoxAbove: bounds.removeFromTop (box.getHeight()); break;
        case juce::Slider::TextBoxBelow: bounds.removeFromBottom (box.getHeight()); break;
        case juce::Slider::NoTextBox:
        default: break;
    }

    layout.sliderBounds = bounds;
    return layout;
}

juce::Label* VelmoLookAndFeel::createSliderTextBox (juce::Slider&)
{
    // The Slider takes ownership of the returned label. Its colours are copied from the live theme
    // now and do not follow a later applyTheme unless the box is created again.
    auto* box = new SliderTextBox();
    box->setFont (juce::Font (11.0f));
    box->setBorderSize ({ 1, 2, 1, 2 });
    // SliderTextBox::editorShown also squeezes its editor's text using this minimum scale.
    box->setMinimumHorizontalScale (0.8f);

    using namespace theme;
    box->setColour (juce::Label::textColourId, text);
    box->setColour (juce::Label::backgroundColourId, background);
    box->setColour (juce::Label::outlineColourId, outline);
    box->setColour (juce::TextEditor::textColourId, text);
    box->setColour (juce::TextEditor::backgroundColourId, background);
    box->setColour (juce::TextEditor::outlineColourId, outline);
    box->setColour (juce::TextEditor::focusedOutlineColourId, accent);
    // 89 of 255 is about 35 % opacity for the selection.
    box->setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 89));
    box->setColour (juce::CaretComponent::caretColourId, text);
    return box;
}

void VelmoLookAndFeel::drawFader (juce::Graphics& g, juce::Rectangle<float> r, float sliderPos)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Fill width is the thumb position relative to the left edge, clamped into 0..w: x = 10, w =
    // 100 and sliderPos 60 give 50.
    const auto f = juce::jlimit (0.0f, std::max (w, 0.0f), sliderPos - x);

    g.setColour (theme::background.brighter (0.04f));
    g.fillRoundedRectangle (r, 4.0f);

    // Fills of 1 px or less are skipped, so an empty fader shows no sliver.
    if (f > 1.0f)
    {
        const auto fill = juce::Rectangle<float> (x, y, f, h);

        switch (theme::currentTheme)
        {
            case themeNeon:
                // The gradient spans the whole width, so the fill's end colour shows how far along
                // it reaches.
                g.setGradientFill (juce::ColourGradient (theme::accent, x, y, theme::accentAlt, x + w, y, false));
                g.fillRoundedRectangle (fill, 4.0f);
                g.setColour (theme::glowBright.withAlpha ((juce::uint8) 89));
                // A bright 1.5 px edge marks the fill's right end.
                g.fillRect (juce::Rectangle<float> (x + f - 1.5f, y, 1.5f, h));
                break;

            case themeMono:
                g.setGradientFill (juce::ColourGradient (theme::textDim, x, y, theme::text.brighter (0.55f), x + w, y,
                                                         false));
                g.fillRoundedRectangle (fill, 4.0f);
                break;

            default:
                g.setColour (theme::accent.withAlpha ((juce::uint8) 217));
                g.fillRoundedRectangle (fill, 4.0f);
                g.setColour (theme::accent.brighter (0.3f));
                g.fillRect (juce::Rectangle<float> (x + f - 1.5f, y + 1.0f, 1.5f, h - 2.0f));
                break;
        }
    }

    if (theme::currentTheme == themeMono || theme::currentTheme == themeNeon)
    {
        // Mono draws 3 scale marks at quarters, Neon 7 at eighths, each 3 px tall near the bottom.
        const auto divisions = theme::currentTheme == themeMono ? 4 : 8;
        g.setColour (theme::raised.withAlpha ((juce::uint8) (theme::currentTheme == themeMono ? 140 : 128)));

        for (int i = 1; i < divisions; ++i)
            g.fillRect (juce::Rectangle<float> (x + (float) i * w / (float) divisions, y + h - 4.0f, 1.0f, 3.0f));
    }

    g.setColour (theme::outline);
    // Inset by half a pixel so the 1 px outline falls on whole pixels.
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void VelmoLookAndFeel::drawVintageFader (juce::Graphics& g, juce::Rectangle<float> r, float sliderPos)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    g.setColour (theme::background.darker (0.25f));
    g.fillRoundedRectangle (r, 4.0f);

    // Slot.
    const auto t = std::max (0.28f * h, 3.0f);
    // The slot is 28 % of the height (at least 3 px) and leaves 3 px at each end.
    const auto u = w - 6.0f;
    const auto slot = juce::Rectangle<float> (x + (w - u) * 0.5f, y + (h - t) * 0.5f, u, t);

    g.setColour (theme::background.darker (0.5f));
    g.fillRoundedRectangle (slot, 2.0f);
    g.setColour (black (89));
    // A dark top line, a faint light bottom line and a centre line in the track colour make the
    // slot look recessed.
    g.fillRect (slot.withHeight (1.0f));
    g.setColour (white (15));
    g.fillRect (slot.withTop (slot.getBottom() - 1.0f));
    g.setColour (theme::track);
    g.fillRect (slot.withTop (slot.getCentreY() - 0.5f).withHeight (1.0f));

    // Scale.
    g.setColour (theme::textDim.withAlpha ((juce::uint8) 140));
    // Nine marks at tenths of the width.
    for (int i = 1; i <= 9; ++i)
        g.fillRect (juce::Rectangle<float> (x + (float) i * w / 10.0f, y + h - 4.0f, 1.0f, 3.0f));

    // Metal cap, kept inside the plate.
    const auto capWidth = juce::jlimit (8.0f, 12.0f, 0.55f * h);
    // Example: h = 20 gives a cap width of 11 (0.55 * 20 within 8..12) and a height of 17.
    const auto capHeight = h - 3.0f;
    const auto capTop = y + 1.5f;
    // The cap is centred on the thumb, but clamped to stay 1 px inside the plate: x = 0, w = 100,
    // width 12 and sliderPos 98 give min(92, 87) = 87, so the cap spans 87..99.
    const auto capLeft = std::max (x + 1.0f, std::min (sliderPos - capWidth * 0.5f, x + w - capWidth - 1.0f));
    const auto cap = juce::Rectangle<float> (capLeft, capTop, capWidth, capHeight);

    g.setGradientFill (juce::ColourGradient (theme::raised.brighter (0.55f), capLeft, capTop,
                                             theme::raised.darker (0.15f), capLeft, capTop + capHeight, false));
    g.fillRoundedRectangle (cap, 2.0f);
    g.setColour (theme::background.darker (0.6f));
    g.drawRoundedRectangle (cap.reduced (0.4f), 2.0f, 1.0f);

    const auto capCentre = cap.getCentreX();
    // Clamped at zero so very short faders draw no negative-height groove.
    const auto grooveHeight = std::max (capHeight - 5.0f, 0.0f);
    g.setColour (theme::background.darker (0.5f));
    // A dark groove with a light line beside it down the cap's centre.
    g.fillRect (juce::Rectangle<float> (capCentre - 0.6f, capTop + 2.5f, 1.2f, grooveHeight));
    g.setColour (white (46));
    g.fillRect (juce::Rectangle<float> (capCentre + 0.8f, capTop + 2.5f, 1.0f, grooveHeight));
    g.setColour (white (64));
    // A 1 px highlight along the cap's top edge.
    g.fillRect (juce::Rectangle<float> (capLeft + 1.5f, capTop + 1.0f, std::max (capWidth - 3.0f, 0.0f), 1.0f));
}

//==============================================================================
void VelmoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto on = button.getToggleState();

    juce::Path shape;
    // The curve flags run top-left, top-right, bottom-left, bottom-right, so a side connected to a
    // neighbouring button gets square corners.
    shape.addRoundedRectangle (0.7f, 0.7f, w - 1.4f, h - 1.4f, 4.5f, 4.5f,
                               ! button.isConnectedOnLeft(), ! button.isConnectedOnRight(),
                               ! button.isConnectedOnLeft(), ! button.isConnectedOnRight());

    // An unlit button always derives from `panel`; JUCE's colour is ignored.
    auto base = on ? backgroundColour : theme::panel.darker (0.28f);

    // Hovering brightens unlit buttons twice as much as lit ones.
    if (highlighted)
        base = base.brighter (on ? 0.06f : 0.12f);

    if (down)
        base = base.brighter (0.05f);

    g.setColour (base);
    g.fillPath (shape);

    if (on)
    {
        // A gloss fades from faint white to clear over the top half; the 0.71 floor keeps the
        // gradient's end below its start at 0.7 when the button is tiny.
        g.setGradientFill (juce::ColourGradient (white (36), 0.0f, 0.7f, juce::Colours::white.withAlpha ((juce::uint8) 0),
                                                 0.0f, std::max (h * 0.5f, 0.71f), false));
        g.fillPath (shape);
    }

    // A lit button is outlined in a brighter version of its own colour, an unlit one in a raised
    // shade.
    if (on)
    {
        g.setColour (backgroundColour.brighter (0.35f));
        g.strokePath (shape, juce::PathStrokeType (1.3f));
    }
    else
    {
        g.setColour (theme::raised.brighter (0.1f));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }
}

// Button state and arrow zone are ignored: the box always looks the same, with a downward triangle
// 8 px wide about 12 px in from the right edge.
void VelmoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox&)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (theme::background.brighter (0.04f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (theme::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);

    juce::Path arrow;
    arrow.addTriangle (w - 16.0f, h * 0.5f - 2.5f, w - 8.0f, h * 0.5f - 2.5f, w - 12.0f, h * 0.5f + 3.0f);
    g.setColour (theme::accent);
    g.fillPath (arrow);
}

juce::Font VelmoLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f);
}

// The call-out's cached image argument is never drawn.
void VelmoLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& boxShape,
                                                 juce::Image&)
{
    // No drop shadow.
    g.setColour (theme::panel.withAlpha ((juce::uint8) 230));
    g.fillPath (boxShape);
    g.setColour (theme::outline.brighter (0.18f));
    // Mitered joins and butt caps keep the box's corners and arrow point sharp.
    g.strokePath (boxShape, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
