#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/VelmoAudioProcessor.h"
#include "support/EditorSpots.h"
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
using namespace editorSpots;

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

const juce::KeyPress returnKey (juce::KeyPress::returnKey, {}, '\r');
const juce::KeyPress spaceKey (juce::KeyPress::spaceKey, {}, ' ');
const juce::KeyPress tabKey (juce::KeyPress::tabKey, {}, '\t');
const juce::KeyPress shiftTabKey (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, '\t');

// The keys a control that had the keyboard would act on: the arrows, Home, End and the
// Page keys move a slider; Return and Space click a button.
const juce::KeyPress controlKeys[] { juce::KeyPress (juce::KeyPress::upKey), juce::KeyPress (juce::KeyPress::downKey),
                                     juce::KeyPress (juce::KeyPress::leftKey), juce::KeyPress (juce::KeyPress::rightKey),
                                     juce::KeyPress (juce::KeyPress::homeKey), juce::KeyPress (juce::KeyPress::endKey),
                                     juce::KeyPress (juce::KeyPress::pageUpKey), juce::KeyPress (juce::KeyPress::pageDownKey),
                                     returnKey, spaceKey };

// A number typed as if into the value clicked and the control keys; then Tab (which the
// window itself takes to move the keyboard on when no component used it) and the control
// keys again, and the same after Shift-Tab: wherever a Tab moved the keyboard, no key may
// act there either.
const std::vector<juce::KeyPress> keySequence = []
{
    std::vector<juce::KeyPress> keys { juce::KeyPress ('4', {}, '4'), juce::KeyPress ('5', {}, '5') };
    for (const auto& lead : { juce::KeyPress(), tabKey, shiftTabKey })
    {
        if (lead.isValid())
            keys.push_back (lead);
        keys.insert (keys.end(), std::begin (controlKeys), std::end (controlKeys));
    }
    return keys;
}();
} // namespace

TEST (KeyboardFocusTest, KeysAfterAClickAnywhereReachTheHostAndChangeNothing)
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
