#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The editor's native window inside a host's window (X11): whether it is on screen, and
    the keyboard, which stays with the host.

    JUCE's Linux window asks X for the keyboard focus on every mouse press, and its plug-in
    wrapper hands no key on to the host. The editor uses no key, so in a host's window
    every press would only take the host's keys away (Space, Return, the host's shortcuts).
    In a host's window, therefore:
    - the editor's window never takes the keyboard for itself: JUCE's requests for it carry
      a time older than any focus change the server has seen, which the server ignores, and
      the keyboard stays wherever the host or the window manager had it or put it at the
      press;
    - a press never leaves the keyboard outside the top-level window that holds the editor:
      when another program's window (or another of the host's) has it, that top-level gets
      it, through WM_TAKE_FOCUS where it takes part in it;
    - the editor's window asks for no key events, so X hands keys typed with the pointer
      over it on to the host's window that holds the keyboard;
    - popup menus, which JUCE feeds their keys through the editor's window, are the one
      exception: a press on a menu button gives that window the keyboard (see
      addMenuButton), and the host gets it back when the menu closes. Windows of the
      editor's own that take typing (the map panel, the preset dialogs) take the keyboard
      themselves; the host gets it back when they close.

    Nothing changes where the editor's window is a top-level window of its own (the
    standalone app, or any window a window manager frames): there a click brings the window
    forward with the keyboard, as any application's does.

    While any editor exists, errors of JUCE's X connection (JUCE's requests and these) go to
    a handler of the plug-in's own instead of the process's, which in a host is the host's
    and may end the process on any error; errors of other connections still go on to it.

    Message thread only. */
class EmbeddedWindow : private juce::MouseListener,
                       private juce::FocusChangeListener
{
public:
    explicit EmbeddedWindow (juce::Component& editor);
    ~EmbeddedWindow() override;

    /** True when the editor's window is a child of another program's window (a host's),
        not a top-level window of its own. */
    bool isInHostWindow();

    /** A press on `button` gives the keyboard to the editor's window until the release:
        what it opens on the click, a popup menu, takes its keys through that window. The
        keyboard goes back to the host when the menu closes (or at the release, when
        nothing opened). */
    void addMenuButton (juce::Component& button);

    /** One tick of the editor's timer. Takes on a new native window of the editor's; while
        a menu, dialog or panel is open it follows where the keyboard goes, and once they
        have all closed, a keyboard left on the editor's window, on another of ours or on
        none goes back to the host. Also hands JUCE any window events left waiting (see
        wakeForQueuedEvents). */
    void refresh();

    /** True when `c` is showing in a native window that is mapped, with every window
        around it, on the screen. A host can hide the window that holds the editor
        without telling it: JUCE's isShowing() doesn't see that. */
    static bool isViewable (const juce::Component& c);

    /** Sends any requests still in the buffer of JUCE's X connection to the server now:
        what the editor changed on screen shows without waiting for the next message. */
    static void flush();

private:
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;

    bool isInEditorWindow (const juce::MouseEvent&) const;
    bool isOnMenuButton (const juce::MouseEvent&) const;
    void takeOnWindow();
    void keepKeyboardInHostWindow();
    void giveKeyboardToMenus();
    void giveKeyboardToHost();
    void setKeysWanted (bool wanted);
    void followKeyboard();
    void watchOwnWindows();
    void wakeForQueuedEvents();

    juce::Component& editor;
    std::vector<juce::Component::SafePointer<juce::Component>> menuButtons;

    // The native window taken on (see takeOnWindow), and whether it sits in a host's.
    unsigned long window = 0;
    bool inHostWindow = false;

    // The press in progress began on a menu button: the release decides.
    bool menuButtonPressed = false;

    // The editor's window asks for key events (a menu of ours is open).
    bool keysWanted = true;

    // The host's window inside the editor's top-level that held the keyboard at the last
    // press, or when the user went on in the host while a window of ours was open (0: the
    // top-level itself takes the keyboard back).
    unsigned long hostFocus = 0;

    // The outermost window around the editor's, below the root (a window manager's frame,
    // or the host's top-level), as of the last press; and a window outside it that was
    // last seen with the keyboard.
    unsigned long topLevel = 0, focusElsewhere = 0;

    // Ticks left to follow the keyboard: while a menu, dialog or panel of ours is open, and
    // a few more once they have all closed. JUCE hands its window the keyboard once more
    // when a menu's callback runs, a moment after the menu closed.
    static constexpr int ticksToSettle = 4;
    int ticksToWatch = 0;

    // A menu, dialog or panel of ours (or none) held the keyboard when last seen open.
    bool keyboardWasOurs = false;

    JUCE_DECLARE_NON_COPYABLE (EmbeddedWindow)
};
