#include "editor/EmbeddedWindow.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/VelmoAudioProcessor.h"
#include "support/EditorSpots.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"
#include "support/TestXClient.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>

// The editor as a host holds it: its window is a child of a plain window of another
// program's (the test's own X client), which has the keyboard. The mouse and the keys
// come through the display as a user's do, on an X server of the test's own.

namespace
{
using namespace editorSpots;
using Mouse = TestXClient::Mouse;

// How long a step may take to reach the editor through the display, on a busy machine.
constexpr int waitMs = 5000;

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

// The mouse events anything in the editor received; a move counts only at the point the
// pointer was sent to.
struct MouseSeen : juce::MouseListener
{
    void note (const juce::MouseEvent& e, Mouse kind)
    {
        const auto at = e.getEventRelativeTo (e.eventComponent->getTopLevelComponent()).getPosition();
        if (kind != Mouse::move || at == awaitedMove)
            ++counts[(size_t) kind];
    }

    void mouseMove (const juce::MouseEvent& e) override { note (e, Mouse::move); }
    void mouseDrag (const juce::MouseEvent& e) override { note (e, Mouse::drag); }
    void mouseDown (const juce::MouseEvent& e) override { note (e, Mouse::press); }
    void mouseUp (const juce::MouseEvent& e) override { note (e, Mouse::release); }

    std::array<int, 4> counts {}; // by Mouse kind
    juce::Point<int> awaitedMove;
};

struct EmbeddedEditor
{
    EmbeddedEditor()
    {
        editor.addMouseListener (&seen, true);
        host = x.createWindow ({ 0, 0, editor.getWidth(), editor.getHeight() });
        x.setFocus (host);
        editor.addToDesktop (0, (void*) host);
        editor.setVisible (true);
    }

    ~EmbeddedEditor()
    {
        editor.removeMouseListener (&seen);
        editor.removeFromDesktop();
        x.destroyWindow (host);
    }

    // The editor's window is on screen inside the host's, and the host has the keyboard.
    bool ready() { return pumpUntil ([this] { return EmbeddedWindow::isViewable (editor); }, waitMs) && giveHostTheKeyboard(); }

    bool giveHostTheKeyboard()
    {
        x.setFocus (host);
        return x.getFocus() == host;
    }

    unsigned long editorWindow() const { return (unsigned long) editor.getPeer()->getNativeHandle(); }

    // The mouse at a point of `c`, through the display; returns once the editor has seen
    // it (false if it never did).
    bool mouse (juce::Component& c, juce::Point<int> at, Mouse what)
    {
        const auto p = editor.getLocalPoint (&c, at);
        // (A knob dragged hides the pointer and moves without bounds: the positions it
        // reports then are its own, so only a move's position counts.)
        seen.awaitedMove = p;
        const auto before = seen.counts[(size_t) what];
        x.mouse (editorWindow(), p, what);
        return pumpUntil ([&] { return seen.counts[(size_t) what] > before; }, waitMs);
    }

    // A click or a drag, as the spot's gesture is.
    bool press (const Spot& spot)
    {
        auto at = spot.at;
        bool delivered = mouse (*spot.component, at, Mouse::move) && mouse (*spot.component, at, Mouse::press);
        if (spot.gesture == Gesture::drag)
            for (int step = 0; step < 2 && delivered; ++step)
            {
                at = at.translated (0, -8 * (step + 1));
                delivered = mouse (*spot.component, at, Mouse::drag);
            }
        return mouse (*spot.component, at, Mouse::release) && delivered;
    }

    const bool ownDisplay = usePrivateDisplay(); // before anything opens a window
    MouseSeen seen;
    TemporaryHome home { "velmora-embedded" };
    ProcessorHarness h;
    VelmoAudioProcessorEditor editor { h.processor };
    TestXClient x;
    unsigned long host = 0;
};

// One of this program's windows (JUCE makes one for each window on the desktop).
bool isJuceWindow (unsigned long w)
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if ((unsigned long) juce::ComponentPeer::getPeer (i)->getNativeHandle() == w)
            return true;
    return false;
}

// Where the keyboard is, as the test's own client asks the display.
juce::String describeFocus (EmbeddedEditor& e, unsigned long focus)
{
    if (focus == e.host)
        return "the host's window";
    if (focus == e.editorWindow())
        return "the editor's window";
    return focus <= 1 || focus == e.x.getRootWindow() ? "no window" : "window " + juce::String (focus);
}
} // namespace

TEST (EmbeddedWindowTest, AClickAnywhereInAHostsWindowLeavesTheKeyboardWithTheHost)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    EmbeddedEditor e;
    ASSERT_TRUE (e.ready());
    ASSERT_TRUE (e.editor.getEmbeddedWindow().isInHostWindow());

    // What these buttons open takes the keyboard by right (see the cases below); here they
    // stay shut.
    for (auto* b : std::initializer_list<juce::Button*> { &e.editor.gearButton, &e.editor.presetsButton })
        b->onClick = nullptr;
    for (int i = 0; i < 4; ++i)
        e.editor.macroBar.getMapButton (i).onClick = nullptr;

    int spotsPressed = 0;
    for (const auto& surface : surfaces)
    {
        auto& component = surface.get (e.editor);
        for (const auto& kind : kinds)
        {
            for (const auto& spot : kind.find (e.editor, component))
            {
                // A button before it may have swapped this spot's view out.
                if (! spot.component->isShowing())
                    continue;

                SCOPED_TRACE (juce::String (surface.name) + ", " + kind.name + ": " + describe (spot.component));

                // On a display shared with other tests (the suite run in one process),
                // their windows may take the keyboard at any moment: a spot whose keyboard
                // went to a window of neither program is pressed again.
                unsigned long focus = 0;
                for (int attempt = 0; attempt < 5; ++attempt)
                {
                    ASSERT_TRUE (e.giveHostTheKeyboard());
                    ASSERT_TRUE (e.press (spot)) << "the editor didn't see the mouse";
                    focus = e.x.getFocus();
                    if (focus == e.host || focus == e.editorWindow() || focus <= 1 || focus == e.x.getRootWindow())
                        break;
                }
                EXPECT_EQ (focus, e.host) << "the keyboard is on " << describeFocus (e, focus);
                ++spotsPressed;
            }
        }
    }
    EXPECT_GT (spotsPressed, 100);
}

// The map panel and the preset dialogs are windows of the editor's own: a host that hides
// the window holding the editor, without closing the editor, must not leave them on
// screen over itself. The panel closes, the dialog is cancelled (nothing is saved).
TEST (EmbeddedWindowTest, PanelsAndDialogsCloseWhenTheHostHidesTheEditor)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    enum class Open
    {
        mapPanel,
        saveDialog
    };
    enum class Hide
    {
        unmapTheHostWindow,
        removeTheEditorFromIt
    };
    struct Case
    {
        const char* name;
        Open open;
        Hide hide;
    };
    const Case cases[] {
        { "map panel, host window unmapped", Open::mapPanel, Hide::unmapTheHostWindow },
        { "save dialog, host window unmapped", Open::saveDialog, Hide::unmapTheHostWindow },
        { "save dialog, editor removed from the window", Open::saveDialog, Hide::removeTheEditorFromIt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EmbeddedEditor e;
        ASSERT_TRUE (e.ready());
        const auto mappings = e.h.processor.getNumMacroMappings (0);

        // Open on screen for a few ticks, as the user sees it. On a shared display, a
        // panel that closed because another program's window took the keyboard is opened
        // again.
        juce::Component::SafePointer<juce::Component> window;
        for (int attempt = 0; attempt < 5 && window == nullptr; ++attempt)
        {
            if (c.open == Open::mapPanel)
            {
                e.editor.macroBar.openMapPanel (0);
                window = e.editor.macroBar.getOpenCallOut();
            }
            else
            {
                window = e.editor.showSavePresetDialog (true);
            }
            pumpFor (100);
        }
        ASSERT_NE (window.getComponent(), nullptr);
        ASSERT_TRUE (window->isShowing());
        e.editor.refresh(); // a tick of its timer, however busy the machine

        if (c.hide == Hide::unmapTheHostWindow)
            e.x.unmapWindow (e.host);
        else
            e.editor.removeFromDesktop();

        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    e.editor.refresh();
                                    return window == nullptr;
                                },
                                waitMs))
            << "still open";
        EXPECT_TRUE (e.editor.getPresetManager().getPresetNames().isEmpty());
        EXPECT_EQ (e.h.processor.getNumMacroMappings (0), mappings);
    }
}

// The editor's own windows that take typing take the keyboard from the host when they
// open, typing into them works as it does anywhere, and when they close the host gets
// its keyboard back. A popup menu takes its keys through the editor's window.
TEST (EmbeddedWindowTest, MenusPanelsAndDialogsTakeTheKeyboardAndGiveItBackWhenTheyClose)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    struct Case
    {
        const char* name;
        // Opens it and returns the window that must then have the keyboard.
        std::function<unsigned long (EmbeddedEditor&)> open;
        // Types into it through the display's keyboard; it closes.
        std::function<void (EmbeddedEditor&)> typeAndClose;
        // What the typing did.
        std::function<bool (EmbeddedEditor&)> typed;
    };

    const auto windowOf = [] (juce::Component* c) { return c != nullptr && c->getPeer() != nullptr ? (unsigned long) c->getPeer()->getNativeHandle() : 0ul; };
    const auto click = [] (EmbeddedEditor& e, juce::Component& c) { return e.press ({ &c, c.getLocalBounds().getCentre(), Gesture::click }); };

    const Case cases[] {
        { "map panel: a name typed on, then Escape",
          [&] (EmbeddedEditor& e)
          {
              click (e, e.editor.macroBar.getMapButton (0));
              return windowOf (e.editor.macroBar.getOpenCallOut());
          },
          [] (EmbeddedEditor& e)
          {
              for (const auto* key : { "w", "e", "t", "Return", "Escape" })
                  e.x.tapKey (key);
          },
          [] (EmbeddedEditor& e) { return e.h.processor.getMacroName (0) == "ENERGYWET"; } },
        { "presets menu: Down, then Escape",
          [&] (EmbeddedEditor& e)
          {
              click (e, e.editor.presetsButton);
              return e.editorWindow();
          },
          [] (EmbeddedEditor& e)
          {
              e.x.tapKey ("Down");
              e.x.tapKey ("Escape");
          },
          [] (EmbeddedEditor& e) { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0 && e.editor.getPresetManager().getPresetNames().isEmpty(); } },
        { "save dialog: a name typed, then Return",
          [&] (EmbeddedEditor& e) { return windowOf (e.editor.showSavePresetDialog (true)); },
          [] (EmbeddedEditor& e)
          {
              for (const auto* key : { "m", "i", "x", "Return" })
                  e.x.tapKey (key);
          },
          [] (EmbeddedEditor& e) { return e.editor.getPresetManager().getPresetNames() == juce::StringArray ("mix"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // On a shared display, a case whose keyboard another program's window took on the
        // way is run again.
        bool done = false;
        for (int attempt = 0; attempt < 5 && ! done; ++attempt)
        {
            EmbeddedEditor e;
            ASSERT_TRUE (e.ready());
            ASSERT_TRUE (e.mouse (e.editor, { 300, 300 }, Mouse::move)); // the pointer comes over the editor

            const auto window = c.open (e);
            ASSERT_NE (window, 0ul);
            const auto foreign = [&] (unsigned long f) { return f != e.host && f != window && f > 1 && f != e.x.getRootWindow() && ! isJuceWindow (f); };
            if (! pumpUntil ([&] { const auto f = e.x.getFocus(); return f == window || foreign (f); }, waitMs))
            {
                ADD_FAILURE() << "the keyboard is on " << describeFocus (e, e.x.getFocus()) << ", not on the window opened";
                break;
            }
            if (foreign (e.x.getFocus()))
                continue;

            c.typeAndClose (e);
            EXPECT_TRUE (pumpUntil ([&] { return c.typed (e); }, waitMs)) << "the typing didn't land";
            const auto back = pumpUntil ([&]
            {
                e.editor.refresh();
                const auto f = e.x.getFocus();
                return f == e.host || foreign (f);
            },
            waitMs);
            if (back && foreign (e.x.getFocus()))
                continue;
            EXPECT_TRUE (back) << "once closed, the keyboard is on " << describeFocus (e, e.x.getFocus());
            done = true;
        }
        EXPECT_TRUE (done) << "other programs kept taking the keyboard";
    }
}
