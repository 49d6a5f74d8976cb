#include "editor/EmbeddedWindow.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/VelmoAudioProcessor.h"
#include "support/EditorSpots.h"
#include "support/JuceConnection.h"
#include "support/MessagePump.h"
#include "support/PrivateDisplay.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"
#include "support/TestXClient.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <utility>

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

// How a host holds the editor.
struct HostShape
{
    // The editor sits in a window inside the host's top-level, not straight in it.
    bool nested = false;
    // The top-level keeps the keyboard on a small window of its own beside the editor, and
    // takes part in WM_TAKE_FOCUS (GTK's and Qt's way; Ardour's plug-in window).
    bool focusWindow = false;
    // Where the top-level sits on the screen.
    juce::Point<int> at;
    // With focusWindow: the top-level leaves WM_TAKE_FOCUS out.
    bool withoutTakeFocus = false;
};

struct EmbeddedEditor
{
    explicit EmbeddedEditor (HostShape shape = {})
    {
        editor.addMouseListener (&seen, true);
        host = x.createWindow ({ shape.at.x, shape.at.y, editor.getWidth() + 40, editor.getHeight() });
        parent = shape.nested ? x.createWindow ({ 0, 0, editor.getWidth(), editor.getHeight() }, host) : host;
        if (shape.focusWindow)
        {
            hostFocusWindow = x.createWindow ({ editor.getWidth() + 10, 10, 10, 10 }, host);
            if (! shape.withoutTakeFocus)
                x.takeFocusInto (host, hostFocusWindow);
        }
        x.setFocus (host);
        editor.addToDesktop (0, (void*) parent);
        editor.setVisible (true);
    }

    ~EmbeddedEditor()
    {
        editor.removeMouseListener (&seen);
        editor.removeFromDesktop();
        if (! hostDestroyed)
            x.destroyWindow (host);
    }

    // The window that holds the keyboard for the host when the editor is in it.
    unsigned long hostKeyboardWindow() const { return hostFocusWindow != 0 ? hostFocusWindow : host; }

    // The editor's window is on screen inside the host's, and the host has the keyboard.
    bool ready() { return pumpUntil ([this] { return EmbeddedWindow::isViewable (editor); }, waitMs) && giveHostTheKeyboard(); }

    bool giveHostTheKeyboard()
    {
        x.setFocus (hostKeyboardWindow());
        return x.getFocus() == hostKeyboardWindow();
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

    // A click at a point of `c`, the pointer coming in first; `atPress` runs once the press
    // is on the display, before the editor sees it (where a window manager acts).
    bool click (juce::Component& c, juce::Point<int> at, const std::function<void()>& atPress = {})
    {
        if (! mouse (c, at, Mouse::move))
            return false;
        const auto before = seen.counts[(size_t) Mouse::press];
        x.mouse (editorWindow(), editor.getLocalPoint (&c, at), Mouse::press);
        if (atPress)
            atPress();
        return pumpUntil ([&] { return seen.counts[(size_t) Mouse::press] > before; }, waitMs)
               && mouse (c, at, Mouse::release);
    }

    // Messages run and the host acts on its events for `ms`, the editor's timer ticking.
    void settle (int ms = 150)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        pumpUntil ([&]
                   {
                       x.handleEvents();
                       editor.refresh();
                       return juce::Time::getMillisecondCounter() > end;
                   },
                   ms + 1000);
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
    unsigned long host = 0, parent = 0, hostFocusWindow = 0;
    bool hostDestroyed = false;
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
    if (focus != 0 && focus == e.hostFocusWindow)
        return "the host's focus window";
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
        // A press in the editor opens it (the host's focus at the press is known).
        bool openedByAPress = true;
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
          [] (EmbeddedEditor& e) { return e.editor.getPresetManager().getPresetNames() == juce::StringArray ("mix"); },
          false },
    };

    // A host whose top-level keeps the keyboard on a window of its own gets it back there
    // (where a press opened the window of ours), not on the top-level.
    const std::pair<HostShape, const char*> hosts[] { { {}, "plain host window" },
                                                      { { false, true, {}, true }, "host with a focus window of its own" } };
    for (const auto& [shape, hostName] : hosts)
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", " + hostName);

        // On a shared display, a case whose keyboard another program's window took on the
        // way is run again.
        bool done = false;
        for (int attempt = 0; attempt < 5 && ! done; ++attempt)
        {
            EmbeddedEditor e (shape);
            ASSERT_TRUE (e.ready());
            const auto hostKeys = e.hostKeyboardWindow();
            e.x.receiveKeys (hostKeys);
            ASSERT_TRUE (e.mouse (e.editor, { 300, 300 }, Mouse::move)); // the pointer comes over the editor

            const auto window = c.open (e);
            ASSERT_NE (window, 0ul);
            const auto foreign = [&] (unsigned long f) { return f != e.host && f != hostKeys && f != window && f > 1 && f != e.x.getRootWindow() && ! isJuceWindow (f); };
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
                return f == hostKeys || (! c.openedByAPress && f == e.host) || foreign (f);
            },
            waitMs);
            if (back && foreign (e.x.getFocus()))
                continue;
            EXPECT_TRUE (back) << "once closed, the keyboard is on " << describeFocus (e, e.x.getFocus());

            // And the keys typed next, with the pointer over the editor, reach the host.
            ASSERT_TRUE (e.mouse (e.editor, { 320, 300 }, Mouse::move));
            const auto receiver = e.x.getFocus();
            const auto before = e.x.keysReceived (receiver);
            e.x.receiveKeys (receiver);
            e.x.tapKey ("space");
            EXPECT_TRUE (pumpUntil ([&] { e.x.handleEvents(); return e.x.keysReceived (receiver) > before; }, waitMs))
                << "a key typed after it closed didn't reach " << describeFocus (e, receiver);
            done = true;
        }
        EXPECT_TRUE (done) << "other programs kept taking the keyboard";
    }
}

namespace
{
// The keys a user types next, with the pointer resting over the editor.
constexpr const char* keysTyped[] { "space", "Return", "a" };

void typeOverEditor (EmbeddedEditor& e)
{
    for (const auto* key : keysTyped)
        e.x.tapKey (key);
}

// Runs messages and both clients' events until `receiver` of `client` has every key typed.
bool keysArrive (EmbeddedEditor& e, TestXClient& other, TestXClient& client, unsigned long receiver, int before)
{
    return pumpUntil ([&]
                      {
                          e.x.handleEvents();
                          other.handleEvents();
                          return client.keysReceived (receiver) >= before + (int) std::size (keysTyped);
                      },
                      waitMs);
}

// A window of another program, away from the editors, that takes keys.
struct OtherProgram
{
    OtherProgram()
    {
        window = x.createWindow ({ 1220, 990, 40, 20 });
        x.receiveKeys (window);
    }

    TestXClient x;
    unsigned long window = 0;
};

// The keys typed over the editor next all reach `receiver`, the host's, and none `other`.
void expectTypingReaches (EmbeddedEditor& e, OtherProgram& other, unsigned long receiver)
{
    const auto before = e.x.keysReceived (receiver);
    typeOverEditor (e);
    EXPECT_TRUE (keysArrive (e, other.x, e.x, receiver, before))
        << "the host's window received " << e.x.keysReceived (receiver) - before << " of the keys; the keyboard is on "
        << describeFocus (e, e.x.getFocus());
    EXPECT_EQ (other.x.keysReceived (other.window), 0) << "keys reached another program";
}
} // namespace

// After a press anywhere in the editor, the keyboard is in the host's top-level window that
// holds it, where the host or a window manager had it or put it, and the keys typed next,
// with the pointer still over the editor, reach the host; none reach another program.
TEST (EmbeddedWindowTest, KeysTypedAfterAPressReachTheHostWhereverTheKeyboardWas)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    enum class Start
    {
        withTheHost,
        withAnotherProgram
    };
    struct Case
    {
        const char* name;
        HostShape shape;
        Start start;
        bool windowManagerActsAtThePress; // gives the host's top-level the keyboard
    };
    const Case cases[] {
        { "the host's window had the keyboard", {}, Start::withTheHost, false },
        { "the host's own focus window had it", { false, true, {} }, Start::withTheHost, false },
        { "another program had it", {}, Start::withAnotherProgram, false },
        { "another program had it, the host takes focus through WM_TAKE_FOCUS", { false, true, {} }, Start::withAnotherProgram, false },
        { "a window manager gave the host's top-level the keyboard at the press", { true, false, {} }, Start::withAnotherProgram, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EmbeddedEditor e (c.shape);
        ASSERT_TRUE (e.ready());
        OtherProgram other;
        const auto receiver = e.hostKeyboardWindow();
        e.x.receiveKeys (receiver);

        for (auto* spot : std::initializer_list<juce::Component*> { &e.editor.inKnob, &e.editor.bypassButton, &e.editor.macroBar })
        {
            SCOPED_TRACE (describe (spot));
            if (c.start == Start::withTheHost)
                ASSERT_TRUE (e.giveHostTheKeyboard());
            else
                other.x.setFocus (other.window);

            const auto atPress = [&] { if (c.windowManagerActsAtThePress) e.x.setFocus (e.host); };
            ASSERT_TRUE (e.click (*spot, spot->getLocalBounds().getCentre().withY (4), atPress)) << "the editor didn't see the click";
            e.settle();
            expectTypingReaches (e, other, receiver);
        }
    }
}

// A host that hands its window's keyboard on to the editor's window as soon as it gets it
// keeps it there: a press never sends it to another of the host's windows.
TEST (EmbeddedWindowTest, APressLeavesTheKeyboardWhereAHostHandsItToTheEditor)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    EmbeddedEditor e;
    ASSERT_TRUE (e.ready());
    OtherProgram other;
    const auto mainWindow = e.x.createWindow ({ 1220, 940, 40, 20 }); // the host's main window
    e.x.receiveKeys (mainWindow);
    e.x.passFocusOn (e.host, e.editorWindow());
    e.x.setFocus (mainWindow);

    for (auto* spot : std::initializer_list<juce::Component*> { &e.editor.inKnob, &e.editor.bypassButton })
    {
        SCOPED_TRACE (describe (spot));
        ASSERT_TRUE (e.click (*spot, spot->getLocalBounds().getCentre()));
        e.settle (300);
        const auto focus = e.x.getFocus();
        EXPECT_TRUE (focus == e.editorWindow() || focus == e.host) << "the keyboard is on " << describeFocus (e, focus);

        typeOverEditor (e);
        e.settle (100);
        EXPECT_EQ (e.x.keysReceived (mainWindow), 0) << "keys reached the host's main window";
    }
}

// With two editors open, each in a window of its own, a press in one leaves the keyboard
// in the window that holds that one.
TEST (EmbeddedWindowTest, APressInOneOfTwoEditorsLeavesTheKeyboardInItsOwnHostWindow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    EmbeddedEditor first;
    EmbeddedEditor second ({ false, false, { 60, 60 } }); // above the first
    ASSERT_TRUE (first.ready() && second.ready());
    OtherProgram other;
    first.x.receiveKeys (first.host);
    second.x.receiveKeys (second.host);
    ASSERT_TRUE (first.giveHostTheKeyboard());

    ASSERT_TRUE (second.click (second.editor.bypassButton, second.editor.bypassButton.getLocalBounds().getCentre()));
    second.settle();
    first.settle (50);

    typeOverEditor (second);
    EXPECT_TRUE (keysArrive (second, first.x, second.x, second.host, 0)) << "the keyboard is on " << describeFocus (second, second.x.getFocus());
    first.x.handleEvents();
    EXPECT_EQ (first.x.keysReceived (first.host), 0) << "keys reached the other editor's host";
}

// When the host hides or destroys the window that holds the editor, or takes the editor
// off it, the map panel, a dialog and a popup menu leave the screen within the editor's
// next tick, with no other message run in between; nothing of them acts afterwards. No X
// error of the plug-in's reaches the host's error handler on the way, errors of the host's
// own connection still do, and the host's handler is back in place once the editor has gone.
TEST (EmbeddedWindowTest, OwnWindowsLeaveWithinOneTickWhenTheHostHidesTheEditor)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    enum class Open
    {
        mapPanel,
        saveDialog,
        presetsMenu
    };
    enum class Hide
    {
        unmapTheHostWindow,
        destroyTheHostWindow,
        takeTheEditorOffIt
    };
    const std::pair<Open, const char*> opens[] { { Open::mapPanel, "map panel" }, { Open::saveDialog, "save dialog" }, { Open::presetsMenu, "presets menu" } };
    const std::pair<Hide, const char*> hides[] { { Hide::unmapTheHostWindow, "host window unmapped" },
                                                 { Hide::destroyTheHostWindow, "host window destroyed" },
                                                 { Hide::takeTheEditorOffIt, "editor taken off the window" } };

    for (const auto& [open, openName] : opens)
    {
        for (const auto& [hide, hideName] : hides)
        {
            SCOPED_TRACE (juce::String (openName) + ", " + hideName);
            usePrivateDisplay(); // (it readies the display with a handler of its own)
            HostErrorHandler hostErrors; // set before any editor, as a host's is
            void* hostConnection = nullptr;
            {
                EmbeddedEditor e;
                hostConnection = e.x.getDisplay();
                ASSERT_TRUE (e.ready());
                const auto mappings = e.h.processor.getNumMacroMappings (0);

                juce::Component::SafePointer<juce::Component> window;
                for (int attempt = 0; attempt < 5 && window == nullptr; ++attempt)
                {
                    if (open == Open::mapPanel)
                    {
                        e.editor.macroBar.openMapPanel (0);
                        window = e.editor.macroBar.getOpenCallOut();
                    }
                    else if (open == Open::saveDialog)
                    {
                        window = e.editor.showSavePresetDialog (true);
                    }
                    else
                    {
                        e.editor.showPresetsMenu();
                        window = juce::ModalComponentManager::getInstance()->getModalComponent (0);
                    }
                    pumpFor (100);
                }
                ASSERT_NE (window.getComponent(), nullptr);
                ASSERT_NE (window->getPeer(), nullptr);
                const auto ownWindow = (unsigned long) window->getPeer()->getNativeHandle();
                e.editor.refresh(); // a tick with it on screen
                ASSERT_TRUE (e.x.isViewable (ownWindow));

                if (hide == Hide::unmapTheHostWindow)
                    e.x.unmapWindow (e.host);
                else if (hide == Hide::destroyTheHostWindow)
                {
                    e.hostDestroyed = true;
                    e.x.destroyWindow (e.host);
                }
                else
                    e.editor.removeFromDesktop();

                e.editor.refresh(); // the next tick, and no other message
                EXPECT_FALSE (e.x.isViewable (ownWindow)) << "still on screen after the tick";

                e.settle (200);
                EXPECT_EQ (window.getComponent(), nullptr) << "not deleted once messages ran";
                EXPECT_TRUE (e.editor.getPresetManager().getPresetNames().isEmpty());
                EXPECT_EQ (e.h.processor.getNumMacroMappings (0), mappings);

                const auto before = hostErrors.errorsOf (hostConnection);
                e.x.makeBadRequest();
                EXPECT_EQ (hostErrors.errorsOf (hostConnection), before + 1) << "the host's own error didn't reach its handler";
            }
            pumpFor (100);
            EXPECT_EQ (hostErrors.errors() - hostErrors.errorsOf (hostConnection), 0) << "the plug-in's X errors reached the host's handler";
            EXPECT_TRUE (hostErrors.isInPlace()) << "the host's error handler wasn't put back";
        }
    }
}

// The standalone app's window keeps a dialog while it is minimised: the name typed stays,
// and the dialog saves once confirmed.
TEST (EmbeddedWindowTest, TheStandaloneAppKeepsItsDialogWhileMinimised)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    usePrivateDisplay();
    TemporaryHome home { "velmora-standalone" };
    ProcessorHarness h;
    VelmoAudioProcessorEditor editor { h.processor };
    TestXClient x;
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return EmbeddedWindow::isViewable (editor); }, waitMs));
    const auto appWindow = (unsigned long) editor.getPeer()->getNativeHandle();

    // This process, for the test, is a standalone app.
    struct StandaloneApp
    {
        StandaloneApp() : previous (std::exchange (juce::JUCEApplicationBase::createInstance, [] { return (juce::JUCEApplicationBase*) nullptr; })) {}
        ~StandaloneApp() { juce::JUCEApplicationBase::createInstance = previous; }
        juce::JUCEApplicationBase::CreateInstanceFunction previous;
    } standalone;

    juce::Component::SafePointer<juce::AlertWindow> dialog (editor.showSavePresetDialog (true));
    ASSERT_NE (dialog.getComponent(), nullptr);
    pumpFor (100);
    editor.refresh();
    dialog->getTextEditor ("name")->setText ("mix");

    // Minimised, as a window manager does it.
    x.setWmState (appWindow, true);
    x.unmapWindow (appWindow);
    ASSERT_TRUE (pumpUntil ([&] { return ! EmbeddedWindow::isViewable (editor); }, waitMs));
    for (int tick = 0; tick < 10; ++tick)
    {
        editor.refresh();
        pumpFor (20);
    }
    ASSERT_NE (dialog.getComponent(), nullptr) << "the dialog closed";
    EXPECT_TRUE (dialog->isCurrentlyModal (false));
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "mix");

    x.setWmState (appWindow, false);
    x.mapWindow (appWindow);
    dialog->exitModalState (1);
    EXPECT_TRUE (pumpUntil ([&] { return editor.getPresetManager().getPresetNames() == juce::StringArray ("mix"); }, waitMs));
    editor.removeFromDesktop();
}

// Events that a request waiting for its answer read into Xlib's queue (a request of the
// editor's, or one of JUCE's from a timer) reach the editor all the same, on its next tick.
TEST (EmbeddedWindowTest, EventsLeftInXlibsQueueStillReachTheEditor)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    EmbeddedEditor e;
    ASSERT_TRUE (e.ready());

    // Only the keyboard's part of the tick runs: nothing repaints, so nothing else sends
    // JUCE's connection data to read.
    e.editor.stopTimer();
    pumpFor (200);
    for (int step = 0; step < 5; ++step)
    {
        const juce::Point<int> at { 300 + 20 * step, 300 };
        e.seen.awaitedMove = at;
        const auto before = e.seen.counts[(size_t) Mouse::move];
        e.x.mouse (e.editorWindow(), at, Mouse::move);
        queueJuceEvents();
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    e.editor.getEmbeddedWindow().refresh();
                                    return e.seen.counts[(size_t) Mouse::move] > before;
                                },
                                3000))
            << "the move never arrived";
    }
}

// A window manager hands the keyboard to a window of its choice (often another program's)
// when the window that had it closes: when that window was a menu or dialog of ours, the
// keyboard goes back to the host all the same, and the keys typed next reach it.
TEST (EmbeddedWindowTest, AWindowManagersHandOverAsAMenuOrDialogClosesIsUndone)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    struct Case
    {
        const char* name;
        bool menu; // else the save dialog
    };
    for (const auto& c : { Case { "presets menu, Escape", true }, Case { "save dialog, Escape", false } })
    {
        SCOPED_TRACE (c.name);
        EmbeddedEditor e;
        ASSERT_TRUE (e.ready());
        OtherProgram other;
        e.x.receiveKeys (e.host);
        ASSERT_TRUE (e.mouse (e.editor, { 300, 300 }, Mouse::move));

        unsigned long ownWindow = 0;
        if (c.menu)
        {
            ASSERT_TRUE (e.click (e.editor.presetsButton, e.editor.presetsButton.getLocalBounds().getCentre()));
        }
        else
        {
            auto* dialog = e.editor.showSavePresetDialog (true);
            ASSERT_NE (dialog, nullptr);
            ownWindow = (unsigned long) dialog->getPeer()->getNativeHandle();
        }
        ASSERT_TRUE (pumpUntil ([&] { const auto f = e.x.getFocus(); return isJuceWindow (f) && (ownWindow == 0 || f == ownWindow); }, waitMs))
            << "the keyboard is on " << describeFocus (e, e.x.getFocus());

        e.x.tapKey ("Escape");
        ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, waitMs));
        other.x.setFocus (other.window); // the window manager's choice
        e.settle (300);

        EXPECT_EQ (e.x.getFocus(), e.host) << "the keyboard is on " << describeFocus (e, e.x.getFocus());
        expectTypingReaches (e, other, e.host);
    }
}

// A press in the editor while a dialog of ours is open, after the user went to the host,
// brings the dialog forward with the keyboard: typing goes into it, not to the host.
TEST (EmbeddedWindowTest, APressInTheEditorBringsAnOpenDialogBackWithTheKeyboard)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    EmbeddedEditor e;
    ASSERT_TRUE (e.ready());
    auto* dialog = e.editor.showSavePresetDialog (true);
    ASSERT_NE (dialog, nullptr);
    const auto dialogWindow = (unsigned long) dialog->getPeer()->getNativeHandle();
    ASSERT_TRUE (pumpUntil ([&] { return e.x.getFocus() == dialogWindow; }, waitMs));

    ASSERT_TRUE (e.giveHostTheKeyboard()); // the user clicked the host

    // The dialog blocks the press: only the display's pointer shows it.
    const juce::Point<int> at { 300, 300 };
    e.x.mouse (e.editorWindow(), at, Mouse::move);
    e.x.mouse (e.editorWindow(), at, Mouse::press);
    e.x.mouse (e.editorWindow(), at, Mouse::release);
    EXPECT_TRUE (pumpUntil ([&] { e.editor.refresh(); return e.x.getFocus() == dialogWindow; }, waitMs))
        << "the keyboard is on " << describeFocus (e, e.x.getFocus());
    e.settle (100);

    for (const auto* key : { "m", "i", "x", "Return" })
        e.x.tapKey (key);
    EXPECT_TRUE (pumpUntil ([&] { return e.editor.getPresetManager().getPresetNames() == juce::StringArray ("mix"); }, waitMs))
        << "the name typed didn't reach the dialog";
}
