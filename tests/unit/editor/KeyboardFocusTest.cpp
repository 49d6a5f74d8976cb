#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/VelmoAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <typeinfo>
#include <vector>

// In a DAW, Return and Space run the transport: the editor uses neither, so whatever
// the user clicked in it, those keys must reach the host untouched. Each case clicks
// (or drags) one spot of the real editor on the desktop, through its window as the
// display delivers the mouse, then presses Return and Space through the same window:
// neither may be used, nor change a parameter, a mapping or anything a button sets;
// nor may they after a Tab.
//
// The editor sits in a window with buttons of the host's own around it (as the
// standalone app's window has): the keyboard must not land there either.

namespace
{
constexpr int headerHeight = 46; // the editor's header row

// Every showing component under `root` (not `root` itself), depth first.
void collectShowing (juce::Component& root, std::vector<juce::Component*>& into)
{
    for (auto* child : root.getChildren())
    {
        if (! child->isShowing())
            continue;
        into.push_back (child);
        collectShowing (*child, into);
    }
}

// Counts every click message of every button in the window, whoever sends it.
struct ClickCounter : juce::Button::Listener
{
    explicit ClickCounter (juce::Component& root) { attach (root); }

    ~ClickCounter() override
    {
        for (auto& [button, count] : counts)
            button->removeListener (this);
    }

    void attach (juce::Component& root)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child))
            {
                button->addListener (this);
                counts[button] = 0;
            }
            attach (*child);
        }
    }

    void buttonClicked (juce::Button* b) override { ++counts[b]; }

    std::map<juce::Button*, int> counts;
};

// What a key could change: the parameters and macro mappings (the state tree), the
// plain processor members the editor writes, and the clicks of every button.
struct Snapshot
{
    juce::String state;
    std::array<int, 6> order {};
    int solo = -1;
    bool delta = false;
    int slot = 0;
    std::map<juce::Button*, int> clicks;

    bool operator== (const Snapshot& o) const
    {
        return state == o.state && order == o.order && solo == o.solo && delta == o.delta && slot == o.slot
            && clicks == o.clicks;
    }
};

Snapshot takeSnapshot (VelmoAudioProcessor& p, const ClickCounter& counter)
{
    return { p.apvts.copyState().toXmlString(), p.getModuleOrder(), p.soloModule.load(), p.deltaListen.load(),
             p.compareSlot, counter.counts };
}

juce::String describe (juce::Component* c)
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

// The mouse and keyboard of the editor's window, as the display hands them over. Each
// event is a second after the last, so no two clicks count as a double-click.
struct Window
{
    explicit Window (juce::Component& c) : peer (*c.getPeer()) {}

    void mouse (juce::Point<int> p, bool buttonDown)
    {
        time += 1000;
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(),
                               buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    void press (juce::Point<int> p, Gesture gesture)
    {
        mouse (p, false);
        mouse (p, true);
        if (gesture == Gesture::drag)
        {
            p = p.translated (0, -8);
            mouse (p, true);
            p = p.translated (0, -16);
            mouse (p, true);
        }
        mouse (p, false);
    }

    // True when some component used the key.
    bool key (const juce::KeyPress& k) { return peer.handleKeyPress (k); }

    juce::ComponentPeer& peer;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// A host's window around the editor, laid out as the standalone app's: a button of the
// window's own in its title strip, then a content component holding a notice with a
// button above the editor. Both buttons take the keyboard as JUCE's buttons do.
struct HostWindow : juce::Component
{
    explicit HostWindow (juce::Component& editorToHold) : editor (editorToHold)
    {
        addAndMakeVisible (windowButton);
        addAndMakeVisible (content);
        content.addAndMakeVisible (noticeButton);
        content.addAndMakeVisible (editor);
        windowButton.setBounds (0, 0, 100, strip);
        noticeButton.setBounds (0, 0, 100, strip);
        editor.setTopLeftPosition (0, strip);
        content.setBounds (0, strip, editor.getWidth(), editor.getBottom());
        setSize (content.getWidth(), content.getBottom());
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override { content.removeChildComponent (&editor); }

    static constexpr int strip = 24;
    juce::Component& editor;
    juce::TextButton windowButton { "Options" };
    juce::TextButton noticeButton { "Settings..." };
    juce::Component content;
};

// A spot of `surface` where nothing but the surface itself takes the click, as near
// its centre as there is one; inside `region` (the surface's own coordinates).
std::optional<juce::Point<int>> blankSpotOf (juce::Component& surface, juce::Rectangle<int> region)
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
std::vector<juce::Component*> controlsOf (VelmoAudioProcessorEditor& editor, juce::Component& surface)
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

const Kind kinds[] {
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

const Surface surfaces[] {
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

const juce::KeyPress returnKey (juce::KeyPress::returnKey, {}, '\r');
const juce::KeyPress spaceKey (juce::KeyPress::spaceKey, {}, ' ');
const juce::KeyPress tabKey (juce::KeyPress::tabKey, {}, '\t');
const juce::KeyPress shiftTabKey (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t');

// A number typed as if into the value clicked, Return and Space; then Tab (which the
// window itself takes to move the keyboard on when no component used it) and Return
// and Space again, and the same after Shift-Tab: wherever a Tab moved the keyboard, no
// key may act there either.
const juce::KeyPress keySequence[] { juce::KeyPress ('4', {}, '4'), juce::KeyPress ('5', {}, '5'),
                                     returnKey, spaceKey,
                                     tabKey, returnKey, spaceKey,
                                     shiftTabKey, returnKey, spaceKey };
} // namespace

TEST (KeyboardFocusTest, ReturnAndSpaceAfterAClickAnywhereReachTheHostAndChangeNothing)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    TemporaryHome home ("velmora-focus");
    ProcessorHarness h;
    VelmoAudioProcessorEditor editor (h.processor);
    HostWindow host (editor);
    Window window (host);
    ClickCounter counter (host);

    // What these buttons open (a menu, the map panel) takes keys of its own by right;
    // here only where the click leaves the keyboard matters, so they count and stay shut.
    for (auto* b : std::initializer_list<juce::Button*> { &editor.gearButton, &editor.presetsButton })
        b->onClick = nullptr;
    for (int i = 0; i < 4; ++i)
        editor.macroBar.getMapButton (i).onClick = nullptr;

    for (const auto& surface : surfaces)
    {
        auto& component = surface.get (editor);
        for (const auto& kind : kinds)
        {
            const auto spots = kind.find (editor, component);
            const juce::String kindName (kind.name);
            const bool expected = (kindName != "value text" || surface.hasValueText)
                               && (kindName != "selector" || surface.hasSelector);
            EXPECT_EQ (! spots.empty(), expected) << surface.name << ": " << kind.name;

            for (const auto& spot : spots)
            {
                // A button before it may have swapped this spot's view out.
                if (! spot.component->isShowing())
                    continue;

                SCOPED_TRACE (juce::String (surface.name) + ", " + kind.name + ": " + describe (spot.component));
                const auto at = host.getLocalPoint (spot.component, spot.at);
                auto* hit = host.getComponentAt (at);
                ASSERT_TRUE (hit == spot.component || spot.component->isParentOf (hit)) << "the spot shows " << describe (hit);

                window.press (at, spot.gesture);
                const auto before = takeSnapshot (h.processor, counter);
                auto* clickedFocus = juce::Component::getCurrentlyFocusedComponent();

                for (const auto& key : keySequence)
                {
                    auto* focused = juce::Component::getCurrentlyFocusedComponent();
                    const auto used = window.key (key);
                    if (key.getKeyCode() != juce::KeyPress::tabKey)
                    {
                        EXPECT_FALSE (used) << key.getTextDescription() << " was used; the keyboard was on "
                                            << describe (focused);
                    }
                }

                EXPECT_TRUE (takeSnapshot (h.processor, counter) == before)
                    << "a key changed something; the click left the keyboard on " << describe (clickedFocus)
                    << ", the Tabs moved it to " << describe (juce::Component::getCurrentlyFocusedComponent());
            }
        }
    }
}
