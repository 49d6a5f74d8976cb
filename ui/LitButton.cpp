/*
 * Draws the themed toggle keys. LitButton paints a key face, an indicator lamp and a shrink-to-fit
 * caption or a power icon, picking colours from theme::currentTheme at every paint. LitSwitch
 * binds such a button to a parameter through a ButtonAttachment when the ID exists, and GearButton
 * draws a gear-shaped settings button. The lit look is read from the toggle state, so whatever
 * sets it, a click or the attachment, shows at the next paint.
 */
#include "ui/LitButton.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
// Shorthands taking alpha as 0..255.
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }

constexpr float captionLeft = 17.0f;     // caption starts right of the lamp
constexpr float lampOffset = 7.5f;       // lamp centre from the key's left edge
constexpr float lampRadius = 2.6f;
// Full caption height and the floor captionFont shrinks to.
constexpr float captionHeight = 11.0f;
constexpr float minCaptionHeight = 8.0f;
} // namespace

//==============================================================================
LitButton::LitButton (const juce::String& caption, int buttonStyle)
    : juce::Button (caption.isEmpty() ? juce::String ("enable") : caption),
      text (caption),
      style (buttonStyle)
{
    // Each click flips the toggle state, which paintButton reads as "lit".
    setClickingTogglesState (true);

    // Mouse-only: a focused JUCE button clicks on Return, and in a host Return and Space
    // belong to the transport. Refusing the focus also keeps a click on the tile around
    // it from handing the keyboard to this button.
    setWantsKeyboardFocus (false);
}

void LitButton::setLitColour (juce::Colour c)
{
    // The first call always stores the colour, even one equal to the accent, and from then on the
    // key no longer follows accent changes.
    if (hasOwnLitColour && ownLitColour == c)
        return;

    ownLitColour = c;
    hasOwnLitColour = true;
    repaint();
}

juce::Colour LitButton::getLitColour() const
{
    // Evaluated at each paint, so until an own colour is set the key follows the current accent.
    return hasOwnLitColour ? ownLitColour : theme::accent;
}

juce::Font LitButton::captionFont (const juce::String& caption, float availableWidth)
{
    auto font = boldFont (captionHeight);
    const auto width = font.getStringWidthFloat (caption);

    // Scales the height by the fit: a 60 px caption in 40 px gives 40 * 11 / 60 ≈ 7.3, raised to
    // the 8 px floor, where the text may still overflow. The width test keeps an empty caption
    // from dividing by zero.
    if (width > availableWidth && width > 0.0f)
        font.setHeight (juce::jlimit (0.1f, 10000.0f, std::max (availableWidth * captionHeight / width, minCaptionHeight)));

    return font;
}

juce::Colour LitButton::captionColour (bool lit) const
{
    // Vintage uses fixed caption colours; the other themes brighten the lit caption.
    switch (theme::currentTheme)
    {
        case themeVintage:
            return juce::Colour (lit ? 0xff7d5511 : 0xff2c3036);
        case themeNeon:
            return lit ? theme::glowBright : theme::textDim;
        case themeMono:
            return lit ? theme::text.brighter (0.55f) : theme::textDim;
        default:
            return lit ? getLitColour().brighter (0.55f) : theme::textDim;
    }
}

void LitButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Everything is drawn inside a 2 px inset; keys under 8 px on either side draw nothing.
    const auto w = (float) std::max (getWidth() - 4, 0);
    const auto h = (float) std::max (getHeight() - 4, 0);
    if (w < 4.0f || h < 4.0f)
        return;

    const bool lit = getToggleState();
    const juce::Rectangle<float> r (2.0f, 2.0f, w, h);

    if (theme::currentTheme == themeVintage)
        drawVintageFace (g, r, lit, highlighted, down);
    else
        drawFace (g, r, lit, highlighted, down);

    const auto caption = captionColour (lit);

    if (style == powerStyle)
    {
        // The power icon is centred, sized from the shorter side, and replaces the caption
        // entirely.
        drawPowerIcon (g, { 2.0f + w * 0.5f, 2.0f + h * 0.5f }, std::min (w, h) * 0.29f, caption);
        return;
    }

    if (text.isEmpty())
        return;

    // The caption starts at x 17, right of the lamp (centre 9.5, radius 2.6), and keeps 4 px clear
    // on the right: an 80 px key leaves 76 + 2 - 17 - 4 = 57 px.
    const auto available = std::max (std::max (w + 2.0f - captionLeft, 0.0f) - 4.0f, 0.0f);
    g.setFont (captionFont (text, available));
    g.setColour (caption);
    // The true lets a caption still too wide after shrinking end in an ellipsis.
    g.drawText (text, juce::Rectangle<float> (captionLeft, 2.0f, available, h), juce::Justification::centredLeft, true);
}

void LitButton::drawVintageFace (juce::Graphics& g, juce::Rectangle<float> r, bool lit, bool highlighted,
                                 bool down) const
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const juce::Colour base (0xffb3b8bd);
    // Corner radius follows the height but stays at most 4 px.
    const auto corner = std::min (0.28f * h, 4.0f);

    // A light metal key: pressed in (darker, shadowed top) when lit.
    const auto top = base.brighter (lit ? 0.02f : 0.24f);
    const auto bottom = base.darker (lit ? 0.3f : 0.1f);
    g.setGradientFill (juce::ColourGradient (top, x, y, bottom, x, y + h, false));
    g.fillRoundedRectangle (r, corner);

    // The edge lines swap between states: dark top and light bottom read as sunk in when lit, the
    // reverse as raised.
    g.setColour (lit ? black (102) : white (89));
    g.drawLine (x + corner, y + 0.6f, x + w - corner, y + 0.6f, 1.0f);
    g.setColour (lit ? white (36) : black (71));
    g.drawLine (x + corner, y + h - 1.4f, x + w - corner, y + h - 1.4f, 1.0f);

    if (down)
    {
        // The pressed shade overlays whichever face was drawn.
        g.setColour (black (36));
        g.fillRoundedRectangle (r, corner);
    }

    g.setColour (juce::Colours::black.withAlpha (highlighted ? 0.55f : 0.38f));
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f, corner, 1.0f);

    // Only the caption style gets a lamp; the power style shows its icon instead.
    if (style == captionStyle)
        drawIndicatorLamp (g, { x + lampOffset, y + h * 0.5f }, lampRadius, lit, theme::glow, theme::glowBright);
}

void LitButton::drawFace (juce::Graphics& g, juce::Rectangle<float> r, bool lit, bool highlighted, bool down) const
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto litColour = getLitColour();
    const auto current = theme::currentTheme;
    const bool neon = current == themeNeon;
    const bool mono = current == themeMono;

    juce::Path path;
    path.addRoundedRectangle (r, std::min (0.3f * h, 5.0f));

    const auto neonGradient = [&] (int alpha)
    {
        return juce::ColourGradient (theme::accent.withAlpha ((juce::uint8) alpha), x, y,
                                     theme::accentAlt.withAlpha ((juce::uint8) alpha), x + w, y, false);
    };

    // Unlit keys share one dark fill in every theme; the lit fill depends on the theme.
    if (! lit)
        g.setColour (theme::panel.darker (0.3f));
    else if (neon)
        g.setGradientFill (neonGradient (66));
    else if (mono)
        g.setColour (theme::raised.withAlpha ((juce::uint8) 217));
    else
        g.setColour (litColour.withAlpha ((juce::uint8) 51));
    g.fillPath (path);

    // Pressing wins over hovering, so only one overlay is drawn.
    if (down)
    {
        g.setColour (black (51));
        g.fillPath (path);
    }
    else if (highlighted)
    {
        g.setColour (theme::text.withAlpha ((juce::uint8) 18));
        g.fillPath (path);
    }

    if (lit)
    {
        // Lit keys get a soft glow stroke first, then a crisp 1.4 px outline over it.
        if (neon)
            strokePathWithGlow (g, path, theme::glowBright, 1.2f, 2.6f, 0.34f);
        else if (mono)
            strokePathWithGlow (g, path, juce::Colours::white, 1.2f, 1.4f, 0.16f);
        else
            strokePathWithGlow (g, path, litColour, 1.2f, 1.8f, 0.22f);

        if (neon)
            g.setGradientFill (neonGradient (255));
        else if (mono)
            g.setColour (theme::accent);
        else
            g.setColour (litColour.brighter (0.2f));
        g.strokePath (path, juce::PathStrokeType (1.4f));
    }
    else
    {
        g.setColour (theme::raised.withAlpha ((juce::uint8) 217));
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }

    if (style == captionStyle)
    {
        // Mono ignores the lit colour for the lamp.
        const auto lampGlow = mono ? juce::Colours::white : litColour;
        const auto lampCore = mono ? juce::Colours::white : litColour.brighter (0.55f);
        drawIndicatorLamp (g, { x + lampOffset, y + h * 0.5f }, lampRadius, lit, lampGlow, lampCore);
    }
}

//==============================================================================
LitSwitch::LitSwitch (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                      const juce::String& caption, const juce::String& tooltip)
    : LitButton (caption, captionStyle)
{
    // Without a tooltip the caption serves as one.
    setTooltip (tooltip.isNotEmpty() ? tooltip : caption);

    // JUCE's attachment asserts on an unknown ID; an unknown ID simply leaves the switch unbound.
    if (state.getParameter (parameterID) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, *this);
}

LitSwitch::~LitSwitch()
{
    // Detaches from the parameter before the LitButton base is torn down.
    attachment.reset();
}

//==============================================================================
GearButton::GearButton()
    : juce::Button ({})
{
    setWantsKeyboardFocus (false); // mouse-only, as LitButton
}

void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto w = (float) std::max (getWidth() - 4, 0);
    const auto h = (float) std::max (getHeight() - 4, 0);
    // Sized from the shorter side and centred in the 2 px inset.
    const auto radius = std::min (w, h) * 0.5f;
    const auto cx = w * 0.5f + 2.0f;
    const auto cy = h * 0.5f + 2.0f;

    if (highlighted)
    {
        // Hover fills a disc behind the gear.
        g.setColour (theme::outline.withAlpha ((juce::uint8) 230));
        g.fillEllipse (2.0f, 2.0f, w, h);
    }

    g.setColour (highlighted ? theme::accent : theme::textDim);

    // A hub ring stroked at 0.22 of the radius, then eight spokes 45 degrees apart from half the
    // radius out to 0.82 of it.
    const auto ring = 0.42f * radius;
    g.drawEllipse (cx - ring, cy - ring, 2.0f * ring, 2.0f * ring, 0.22f * radius);

    for (int k = 0; k < 8; ++k)
    {
        // Measured from the x axis, y down.
        const auto angle = (float) k * juce::MathConstants<float>::pi * 0.25f;
        const auto dx = std::cos (angle), dy = std::sin (angle);
        g.drawLine (cx + 0.5f * radius * dx, cy + 0.5f * radius * dy, cx + 0.82f * radius * dx,
                    cy + 0.82f * radius * dy, 0.18f * radius);
    }
}
