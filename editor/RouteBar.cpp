#include "editor/RouteBar.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numSlots = 6;
constexpr float soloSize = 11.0f;
constexpr float stripeWidth = 3.0f;
constexpr float soloInset = 13.0f;   // the solo box's left edge sits this far inside the body's right edge
constexpr float dimAlpha = 0.45f;    // chips other than the soloed one
} // namespace

void RouteBar::setOrder (const Order& newOrder)
{
    if (newOrder == order)
        return;

    order = newOrder;
    repaint();
}

float RouteBar::chipWidth() const noexcept
{
    return (float) getWidth() / (float) numSlots;
}

juce::Rectangle<float> RouteBar::bodyBounds (int slot) const noexcept
{
    const auto c = chipWidth();
    return { (float) slot * c + 2.0f, 1.0f, std::max (c - 4.0f, 0.0f), std::max ((float) getHeight() - 2.0f, 0.0f) };
}

juce::Rectangle<float> RouteBar::soloBounds (int slot) const noexcept
{
    const auto body = bodyBounds (slot);
    const auto sx = body.getX() + body.getWidth() - soloInset;
    const auto sy = body.getHeight() / 2.0f + 1.0f - soloSize / 2.0f;
    return { sx, sy, soloSize, soloSize };
}

juce::Rectangle<float> RouteBar::arrowBounds (int slot) const noexcept
{
    return { (float) (slot + 1) * chipWidth() - 5.0f, 0.0f, 8.0f, (float) getHeight() };
}

int RouteBar::slotAt (float x) const noexcept
{
    // Truncation toward zero: a press just left of the bar still lands on slot 0.
    return juce::jlimit (0, numSlots - 1, (int) (x / chipWidth()));
}

void RouteBar::mouseDown (const juce::MouseEvent& e)
{
    const auto x = e.position.x;
    if (getWidth() <= 0)
    {
        dragSlot = -1;
        dragX = x;
        return;
    }

    const auto slot = slotAt (x);
    const auto solo = soloBounds (slot);
    const bool onSoloBox = solo.getX() <= x && x < solo.getRight() && solo.getY() <= e.position.y
                           && e.position.y < solo.getBottom();

    if (e.mods.isAltDown() || onSoloBox)
    {
        if (setSolo)
            setSolo (order[(size_t) slot]);
        dragSlot = -1;
        repaint();
        return;
    }

    // A press that starts a drag doesn't repaint: nothing moved yet.
    dragSlot = slot;
    dragX = x;
}

void RouteBar::mouseDrag (const juce::MouseEvent& e)
{
    dragX = e.position.x;
    if (dragSlot < 0)
        return;

    if (getWidth() > 0)
    {
        const auto target = slotAt (dragX);
        if (target != dragSlot)
        {
            // Take the dragged module out and close the gap toward its old slot;
            // one event may carry it across several slots.
            const auto moved = order[(size_t) dragSlot];
            if (target > dragSlot)
                std::rotate (order.begin() + dragSlot, order.begin() + dragSlot + 1, order.begin() + target + 1);
            else
                std::rotate (order.begin() + target, order.begin() + dragSlot, order.begin() + dragSlot + 1);
            jassert (order[(size_t) target] == moved);
            juce::ignoreUnused (moved);

            dragSlot = target;
            if (onOrderChanged)
                onOrderChanged (order);
        }
    }

    repaint();
}

void RouteBar::mouseUp (const juce::MouseEvent&)
{
    dragSlot = -1;
    repaint();
}

void RouteBar::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();

    for (int i = 0; i < numSlots; ++i)
    {
        const auto m = order[(size_t) i];
        const bool dragged = i == dragSlot;

        auto body = bodyBounds (i);
        if (dragged)
        {
            // The dragged chip follows the mouse, kept inside the bar.
            const auto half = body.getWidth() / 2.0f;
            const auto centre = half <= width - half ? juce::jlimit (half, width - half, dragX) : half;
            body.setX (centre - half);
        }

        const auto dim = (shownSolo >= 0 && shownSolo != m) ? dimAlpha : 1.0f;

        g.setColour (dragged ? theme::panel : theme::panel.darker (0.15f));
        g.fillRoundedRectangle (body, 4.0f);

        if (m == shownSolo)
        {
            g.setColour (theme::accent.withAlpha ((juce::uint8) 217));
            g.drawRoundedRectangle (body.getX() + 0.5f, body.getY() + 0.5f, std::max (0.0f, body.getWidth() - 1.0f),
                                    std::max (0.0f, body.getHeight() - 1.0f), 4.0f, 1.2f);
        }

        const auto stripe = std::min (stripeWidth, body.getWidth());
        g.setColour (moduleAccentColour (m, (dragged ? 1.0f : 0.85f) * dim));
        g.fillRoundedRectangle (body.withWidth (stripe), 1.5f);

        // The solo box stays at the slot's own place, also under a dragged chip.
        const auto solo = soloBounds (i);
        g.setFont (boldFont (7.5f));
        if (m == shownSolo)
        {
            g.setColour (theme::accent);
            g.fillRoundedRectangle (solo, 2.5f);
            g.setColour (theme::background);
        }
        else
        {
            g.setColour (theme::raised.withAlpha ((juce::uint8) 153));
            g.drawRoundedRectangle (solo.getX() + 0.5f, solo.getY() + 0.5f, 10.0f, 10.0f, 2.5f, 1.0f);
            g.setColour (theme::textDim);
        }
        g.drawText ("S", solo, juce::Justification::centred, false);

        const auto heat = (heatBits >> (4 * juce::jlimit (0, numSlots - 1, m))) & 15;
        if (heat > 0)
        {
            g.setColour (theme::hotColour.withAlpha ((float) heat / 15.0f));
            g.fillEllipse (solo.getX() - 5.0f - 1.75f, body.getY() + 4.5f - 1.75f, 3.5f, 3.5f);
        }

        const juce::Rectangle<float> textArea (body.getX() + stripe, body.getY(),
                                               std::max (0.0f, body.getWidth() - stripe - soloInset), body.getHeight());
        g.setFont (boldFont (9.5f));
        g.setColour ((dragged ? theme::text.brighter (0.55f) : theme::text).withAlpha (dim));
        g.drawText (moduleNickname (m), textArea, juce::Justification::centred, false);
    }

    // The arrows go over the chips once all are drawn: an arrow is wider than the 4-px
    // gap between two bodies, and drawn with its chip the next chip's body and stripe
    // covered half of it. It is centred in the 6 px between the solo box and the next
    // stripe, 1 px left of the slot boundary, so it touches neither.
    g.setFont (boldFont (9.5f));
    g.setColour (theme::textDim.withAlpha ((juce::uint8) 128));
    for (int i = 0; i < numSlots - 1; ++i)
        if (i != dragSlot)
            g.drawText (">", arrowBounds (i), juce::Justification::centred, false);
}

//==============================================================================
void connectRouteBar (RouteBar& bar, VelmoAudioProcessor& processor)
{
    bar.onOrderChanged = [&processor] (const RouteBar::Order& order) { processor.setModuleOrder (order); };

    bar.setSolo = [&processor] (int m)
    {
        // A second press on the soloed module clears the solo.
        const auto current = processor.soloModule.load (std::memory_order_relaxed);
        const auto next = (m == current) ? -1 : (m < -1 ? -1 : std::min (m, 5));
        processor.soloModule.store (next, std::memory_order_relaxed);
    };

    bar.getSolo = [&processor] { return processor.soloModule.load (std::memory_order_relaxed); };

    bar.getHeat = [&processor] (int n)
    { return processor.modulePeakLevels[(size_t) juce::jlimit (0, 5, n)].load (std::memory_order_relaxed); };
}
