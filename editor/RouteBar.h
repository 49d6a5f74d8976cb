#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class VelmoAudioProcessor;

// The module-order bar of the editor header: six equal chips, one per routed
// module, left to right in processing order. Dragging a chip reorders the chain;
// the "S" box on a chip (or an Alt-click anywhere on it) solos that module; a red
// dot shows a module whose output runs hot.
//
// The bar holds no processor: it reaches it only through the four callbacks. The
// owner (the editor) installs them, usually with connectRouteBar below, and its
// timer feeds the bar: setOrder while isDragging() is false, and shownSolo and
// heatBits (repainting the bar when either changed).
//
// Message thread only.
class RouteBar : public juce::Component,
                 public juce::SettableTooltipClient
{
public:
    using Order = std::array<int, 6>;

    RouteBar() = default;

    // Called with the new order after each drag step that moved a chip.
    std::function<void (const Order&)> onOrderChanged;
    // Called with the ModuleIndex of a chip whose solo control was pressed.
    std::function<void (int)> setSolo;
    // Read by the editor's timer.
    std::function<int()> getSolo;
    std::function<float (int)> getHeat;

    Order order { 5, 4, 1, 2, 0, 3 }; // ModuleIndex shown in each slot; slot 0 runs first
    int dragSlot = -1;                 // slot of the chip being dragged, -1 when none
    float dragX = 0.0f;                // mouse x of the last press or drag event
    int shownSolo = -1;                // ModuleIndex shown as soloed, -1 none (editor's timer)
    int heatBits = 0;                  // 4-bit heat 0..15 per module, bits 4m..4m+3 (editor's timer)

    // Copies and repaints only when the order differs.
    void setOrder (const Order& newOrder);

    bool isDragging() const noexcept { return dragSlot >= 0; }

    // Geometry, in local pixels: the chip width (width / 6), a slot's body and its
    // 11 x 11 solo box.
    float chipWidth() const noexcept;
    juce::Rectangle<float> bodyBounds (int slot) const noexcept;
    juce::Rectangle<float> soloBounds (int slot) const noexcept;

    // The box the ">" after slot i (0..4) is centred in: 8 px wide, full height, centred
    // 1 px left of the boundary, between slot i's solo box and slot i + 1's stripe.
    juce::Rectangle<float> arrowBounds (int slot) const noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    // The slot under x: truncated toward zero, clamped to 0..5.
    int slotAt (float x) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RouteBar)
};

// Installs the editor's four callbacks on the processor: the order packed into
// moduleOrder, solo toggling with its clamp, soloModule and modulePeakLevels.
// The processor must outlive the bar's use of them.
void connectRouteBar (RouteBar& bar, VelmoAudioProcessor& processor);
