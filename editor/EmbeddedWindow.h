#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The editor's native window inside a host's window (X11): whether it is on screen, and
    the keyboard, which stays with the host.

    JUCE's Linux window moves the X keyboard focus to itself on every mouse press, and its
    plug-in wrapper hands no key on to the host. The editor uses no key, so in a host's
    window every press would only take the host's keys away (Space, Return, the host's
    shortcuts). This watches the presses in the editor's window and, after JUCE's own
    handling, gives the keyboard back to the window that had it before the press. Windows
    of the editor's own that take typing (the map panel, the preset dialogs) keep the
    keyboard they take, as do popup menus, which JUCE feeds through the editor's window
    (see addMenuButton); when they close, the host's window gets the keyboard back.

    Nothing changes where the editor's window is a top-level window of its own (the
    standalone app, or any window a window manager frames): there a click brings the
    window forward with the keyboard, as any application's does.

    Message thread only. */
class EmbeddedWindow : private juce::MouseListener,
                       private juce::FocusChangeListener
{
public:
    explicit EmbeddedWindow (juce::Component& editor);
    ~EmbeddedWindow() override;

    /** True when the editor's window is a child of another program's window (a host's),
        not a top-level window of its own. */
    bool isInHostWindow() const;

    /** A press on `button` leaves the keyboard in the editor's window until the release:
        what it opens on the click, a popup menu, takes its keys through that window. The
        keyboard goes back to the host's window when the menu closes (or at the release,
        when nothing opened). */
    void addMenuButton (juce::Component& button);

    /** One tick of the editor's timer. While a menu, dialog or panel is open it follows
        where the keyboard goes; once they have all closed, a keyboard left on the
        editor's window or on none goes back to the host's window. Also hands JUCE any
        window events left waiting (see wakeForQueuedEvents). */
    void refresh();

    /** True when `c` is showing in a native window that is mapped, with every window
        around it, on the screen. A host can hide the window that holds the editor
        without telling it: JUCE's isShowing() doesn't see that. */
    static bool isViewable (const juce::Component& c);

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;

    bool isInEditorWindow (const juce::MouseEvent&) const;
    bool isOnMenuButton (const juce::MouseEvent&) const;
    bool isKeyboardInEditorWindow() const;
    void rememberHostFocus();
    void giveKeyboardToHost();
    void followKeyboard();
    void watchOwnWindows();
    void wakeForQueuedEvents();

    juce::Component& editor;
    std::vector<juce::Component::SafePointer<juce::Component>> menuButtons;

    // The press in progress began on a menu button: the release decides.
    bool menuButtonPressed = false;

    // The X window that last held the keyboard and isn't one of ours (0: none seen yet;
    // the host's window around the editor then takes the keyboard back).
    unsigned long hostFocus = 0;

    // Ticks left to follow the keyboard: while a menu, dialog or panel of ours is open, and
    // a few more once they have all closed. JUCE hands the keyboard to the editor's window
    // once more when a menu's callback runs, a moment after the menu closed.
    static constexpr int ticksToSettle = 4;
    int ticksToWatch = 0;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedWindow)
};
