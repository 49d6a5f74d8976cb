#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

/** A client of the test's own on the X display (DISPLAY): the host around an embedded
    editor (a plain window of its own, with the keyboard) and the user's hand, as another
    program sees and drives the display. X types stay inside: a window is its id.

    The hand is the display's own pointer and keyboard (XTest): use it on a display of the
    test's own (see usePrivateDisplay), where it lands in no other test's window.

    Every call is answered by the server before it returns. */
class TestXClient
{
public:
    TestXClient();
    ~TestXClient();

    /** False without a display. */
    bool isOpen() const noexcept { return display != nullptr; }

    /** A plain mapped window, as a host makes to hold a plug-in's editor: a top-level
        one, or one inside `parent`. */
    unsigned long createWindow (juce::Rectangle<int> bounds, unsigned long parent = 0);
    void destroyWindow (unsigned long window);
    void mapWindow (unsigned long window);
    void unmapWindow (unsigned long window);
    bool isViewable (unsigned long window);

    unsigned long getRootWindow();

    /** The window holding the keyboard (0: none, 1: whatever the pointer is over). */
    unsigned long getFocus();
    void setFocus (unsigned long window);

    /** A point of `window` on the screen. */
    juce::Point<int> toScreen (unsigned long window, juce::Point<int> local);

    /** The hand over `window` at a point of its own: the pointer moves there (with the
        left button held or not), or the left button goes down or up there. */
    enum class Mouse
    {
        move,
        drag,
        press,
        release
    };
    void mouse (unsigned long window, juce::Point<int> local, Mouse what);

    /** A key pressed and released (a keysym name: "a", "Return", "Escape"); the display
        hands it to the window with the keyboard. */
    void tapKey (const char* keysymName);

    //==============================================================================
    // The host's side of the keyboard: what a host's windows ask for and do with it. Each
    // acts as events come in, in handleEvents.

    /** `window` receives key presses (counted by keysReceived). */
    void receiveKeys (unsigned long window);
    int keysReceived (unsigned long window) const;

    /** Whenever `window` gets the keyboard, it hands it on to `to` (a host that gives its
        plug-in window's keyboard to the plug-in's own window). */
    void passFocusOn (unsigned long window, unsigned long to);

    /** `topLevel` takes part in WM_TAKE_FOCUS: asked to, it puts the keyboard on
        `focusWindow`, a window of its own inside it (as GTK and Qt do). */
    void takeFocusInto (unsigned long topLevel, unsigned long focusWindow);

    /** Marks `window` as a window manager does a top-level it manages: shown, or iconic. */
    void setWmState (unsigned long window, bool iconic);

    /** Reads the events that came in and acts on them; returns at once. */
    void handleEvents();

    /** A request on this connection that fails: its error goes to the process's handler. */
    void makeBadRequest();

    /** This connection, to tell its errors from others'. */
    void* getDisplay() const noexcept { return display; }

private:
    void sync();

    void* display = nullptr;
    std::map<unsigned long, int> keys;
    std::map<unsigned long, unsigned long> focusPassedOn, focusWindows;

    JUCE_DECLARE_NON_COPYABLE (TestXClient)
};

/** The process's X error handler, put in place as a host puts its own before any plug-in
    loads: it counts the errors it is handed, by connection, while it is in place (a
    host's may end the process on any one of them). */
class HostErrorHandler
{
public:
    HostErrorHandler();
    ~HostErrorHandler();

    /** Errors of `connection` (a display), and of every connection, handed to it so far. */
    int errorsOf (void* connection) const;
    int errors() const;

    /** It is the process's handler now (nobody left another in its place). */
    bool isInPlace() const;

private:
    void* previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HostErrorHandler)
};
