#pragma once

#include "editor/VelmoAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <typeinfo>
#include <vector>

// Every kind of spot a user clicks or drags in the real editor, on each of its surfaces
// (the header, the utility and macro bars, the six tiles): for the tests of where the
// keyboard goes after a click.
namespace editorSpots
{
inline constexpr int headerHeight = 46; // the editor's header row

// Every showing component under `root` (not `root` itself), depth first.
inline void collectShowing (juce::Component& root, std::vector<juce::Component*>& into)
{
    for (auto* child : root.getChildren())
    {
        if (! child->isShowing())
            continue;
        into.push_back (child);
        collectShowing (*child, into);
    }
}

inline juce::String describe (juce::Component* c)
{
    if (c == nullptr)
        return "nothing";
    if (auto* knob = dynamic_cast<Knob*> (c))
        return "knob " + knob->getLabel();
    if (auto* button = dynamic_cast<juce::Button*> (c))
        return "button \"" + button->getButtonText() + "\" (" + button->getTooltip().upToFirstOccurrenceOf (" ", false, false) + "...)";
    if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (c); tip != nullptr && tip->getTooltip().isNotEmpty())
        return juce::String (typeid (*c).name()) + " \"" + tip->getTooltip().substring (0, 30) + "\"";
    return typeid (*c).name();
}

enum class Gesture
{
    click,
    drag
};

// One spot to press: a component and a point in its own coordinates.
struct Spot
{
    juce::Component* component;
    juce::Point<int> at;
    Gesture gesture;
};

// A spot of `surface` where nothing but the surface itself takes the click, as near
// its centre as there is one; inside `region` (the surface's own coordinates).
inline std::optional<juce::Point<int>> blankSpotOf (juce::Component& surface, juce::Rectangle<int> region)
{
    std::optional<juce::Point<int>> best;
    const auto centre = region.getCentre();
    for (int y = region.getY() + 2; y < region.getBottom() - 2; y += 3)
        for (int x = region.getX() + 2; x < region.getRight() - 2; x += 3)
        {
            const juce::Point<int> p (x, y);
            if (surface.getComponentAt (p) == &surface
                && (! best.has_value() || p.getDistanceFrom (centre) < best->getDistanceFrom (centre)))
                best = p;
        }
    return best;
}

struct Surface
{
    const char* name;
    std::function<juce::Component& (VelmoAudioProcessorEditor&)> get;
    bool hasValueText; // knobs with a value strip (the header's dials have none)
    bool hasSelector;
};

// The surface's controls: for a tile or bar everything showing inside it; for the
// header (the editor itself) everything showing inside its top row.
inline std::vector<juce::Component*> controlsOf (VelmoAudioProcessorEditor& editor, juce::Component& surface)
{
    std::vector<juce::Component*> all;
    collectShowing (surface, all);
    if (&surface != &editor)
        return all;

    std::vector<juce::Component*> header;
    for (auto* c : all)
        if (editor.getLocalArea (c->getParentComponent(), c->getBounds()).getBottom() <= headerHeight)
            header.push_back (c);
    return header;
}

struct Kind
{
    const char* name;
    std::function<std::vector<Spot> (VelmoAudioProcessorEditor&, juce::Component& surface)> find;
};

inline const Kind kinds[] {
    { "blank area",
      [] (VelmoAudioProcessorEditor& editor, juce::Component& surface)
      {
          auto region = surface.getLocalBounds();
          if (&surface == &editor)
              region = region.removeFromTop (headerHeight);
          std::vector<Spot> spots;
          if (const auto p = blankSpotOf (surface, region))
              spots.push_back ({ &surface, *p, Gesture::click });
          return spots;
      } },
    { "knob (drag)",
      [] (VelmoAudioProcessorEditor& editor, juce::Component& surface)
      {
          std::vector<Spot> spots;
          for (auto* c : controlsOf (editor, surface))
              if (dynamic_cast<juce::Slider*> (c) != nullptr)
                  spots.push_back ({ c, c->getLocalBounds().getCentre(), Gesture::drag });
          return spots;
      } },
    { "value text",
      [] (VelmoAudioProcessorEditor& editor, juce::Component& surface)
      {
          std::vector<Spot> spots;
          for (auto* c : controlsOf (editor, surface))
              if (dynamic_cast<Knob*> (c) != nullptr)
                  spots.push_back ({ c, { c->getWidth() / 2, c->getHeight() - 4 }, Gesture::click });
          return spots;
      } },
    { "selector",
      [] (VelmoAudioProcessorEditor& editor, juce::Component& surface)
      {
          std::vector<Spot> spots;
          for (auto* c : controlsOf (editor, surface))
          {
              if (auto* route = dynamic_cast<RouteBar*> (c))
                  spots.push_back ({ c, route->bodyBounds (1).getCentre().toInt(), Gesture::click });
              else if (dynamic_cast<SegmentControl*> (c) != nullptr || dynamic_cast<HeatModeGrid*> (c) != nullptr
                       || dynamic_cast<SweepModePills*> (c) != nullptr || dynamic_cast<PressBandStrip*> (c) != nullptr)
                  spots.push_back ({ c, c->getLocalBounds().getCentre(), Gesture::click });
          }
          // The EQ's bands are chosen, and moved, by their nodes on the curve.
          if (auto* eq = dynamic_cast<EqPanel*> (&surface))
              spots.push_back ({ eq, eq->nodePosition (eq->getSelectedBand(), eq->readBands()).toInt(), Gesture::drag });
          return spots;
      } },
    // Last: a button may swap a panel's view or load the other compare slot.
    { "button",
      [] (VelmoAudioProcessorEditor& editor, juce::Component& surface)
      {
          std::vector<Spot> spots;
          for (auto* c : controlsOf (editor, surface))
              if (dynamic_cast<juce::Button*> (c) != nullptr)
                  spots.push_back ({ c, c->getLocalBounds().getCentre(), Gesture::click });
          return spots;
      } },
};

inline const Surface surfaces[] {
    { "header", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e; }, false, true },
    { "utility bar", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.utilityBar; }, true, true },
    { "macro bar", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.macroBar; }, true, false },
    { "HEAT tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.saturationPanel; }, true, true },
    { "SCULPT tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.eqPanel; }, true, true },
    { "SWEEP tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.filterPanel; }, true, true },
    { "PRESS tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.dynamicsPanel; }, true, true },
    { "RELAY tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.delayPanel; }, true, false },
    { "SPACE tile", [] (VelmoAudioProcessorEditor& e) -> juce::Component& { return e.reverbPanel; }, true, true },
};

} // namespace editorSpots
