#pragma once

#include <juce_graphics/juce_graphics.h>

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

    /** A plain mapped top-level window, as a host makes to hold a plug-in's editor. */
    unsigned long createWindow (juce::Rectangle<int> bounds);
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

private:
    void sync();

    void* display = nullptr;

    JUCE_DECLARE_NON_COPYABLE (TestXClient)
};
