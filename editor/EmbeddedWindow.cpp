// JUCE's own X connection and the libX11 it has loaded: first, before any header brings in
// JUCE's GUI module without them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/EmbeddedWindow.h"

#include <atomic>
#include <utility>

#if JUCE_LINUX || JUCE_BSD
namespace
{
using XWindow = ::Window;

juce::X11Symbols& x11() { return *juce::X11Symbols::getInstance(); }

// JUCE's connection, or null where there is no X display.
::Display* display()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->isX11Available() ? system->getDisplay() : nullptr;
}

// Xlib's error handler is the process's, and in a host it is the host's own, which may end
// the process on any error. The windows asked about here belong to other programs and can
// go at any moment: the requests about them run under a handler that notes their errors.
// Errors of other requests (JUCE's own, answered late) go on to the handler in place.
class ErrorTrap
{
public:
    explicit ErrorTrap (::Display* d) : connection (d)
    {
        x11().xSync (connection, False);
        failed = false;
        trapped = connection;
        firstRequest = NextRequest (connection);
        previous = x11().xSetErrorHandler (note);
    }

    ~ErrorTrap()
    {
        x11().xSync (connection, False);
        x11().xSetErrorHandler (previous);
        trapped = nullptr;
        previous = nullptr;
    }

    // True when a request made since the trap was set failed.
    bool hasFailed()
    {
        x11().xSync (connection, False);
        return failed;
    }

private:
    static int note (::Display* d, XErrorEvent* error)
    {
        if (d == trapped && error->serial >= firstRequest)
            failed = true;
        else if (auto handler = previous.load())
            return handler (d, error);
        return 0;
    }

    // Read by the handler on whichever thread an error arrives.
    static inline std::atomic<bool> failed { false };
    static inline std::atomic<::Display*> trapped { nullptr };
    static inline std::atomic<unsigned long> firstRequest { 0 };
    static inline std::atomic<XErrorHandler> previous { nullptr };

    ::Display* connection;
};

XWindow windowOf (const juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (XWindow) peer->getNativeHandle() : 0;
}

XWindow rootWindow (::Display* d)
{
    return x11().xDefaultRootWindow (d);
}

XWindow focusWindow (::Display* d)
{
    XWindow focus = None;
    int revert = 0;
    x11().xGetInputFocus (d, &focus, &revert);
    return focus;
}

// A window of this process: JUCE makes one for each window it puts on the desktop.
bool isOurs (XWindow w)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if ((XWindow) juce::ComponentPeer::getPeer (i)->getNativeHandle() == w)
            return true;
    return false;
}

// No window holds the keyboard, or the root does (where a focused window that closed
// leaves it): keys then go wherever the pointer happens to be.
bool isNowhere (::Display* d, XWindow focus)
{
    return focus == None || focus == PointerRoot || focus == rootWindow (d);
}

bool isWindowViewable (::Display* d, XWindow w)
{
    ErrorTrap trap (d);
    XWindowAttributes attributes {};
    const auto status = x11().xGetWindowAttributes (d, w, &attributes);
    return status != 0 && ! trap.hasFailed() && attributes.map_state == IsViewable;
}

XWindow parentOf (::Display* d, XWindow w)
{
    ErrorTrap trap (d);
    XWindow root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    const auto status = x11().xQueryTree (d, w, &root, &parent, &children, &numChildren);
    if (children != nullptr)
        x11().xFree (children);
    return status != 0 && ! trap.hasFailed() ? parent : 0;
}

// A window manager marks each top-level window it manages with WM_STATE.
bool isManagedTopLevel (::Display* d, XWindow w)
{
    const auto wmState = x11().xInternAtom (d, "WM_STATE", True);
    if (wmState == None)
        return false;

    ErrorTrap trap (d);
    Atom type = None;
    int format = 0;
    unsigned long numItems = 0, bytesLeft = 0;
    unsigned char* data = nullptr;
    x11().xGetWindowProperty (d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &numItems, &bytesLeft, &data);
    if (data != nullptr)
        x11().xFree (data);
    return ! trap.hasFailed() && type != None;
}
} // namespace
#endif

//==============================================================================
EmbeddedWindow::EmbeddedWindow (juce::Component& editorToWatch) : editor (editorToWatch)
{
    // Global: a press that a modal window blocks reaches no component of the editor, but it
    // has moved the keyboard all the same.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

EmbeddedWindow::~EmbeddedWindow()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void EmbeddedWindow::globalFocusChanged (juce::Component* focused)
{
    // A window of ours took the keyboard (a dialog's or the map panel's text field): the
    // host gets it back once that window has closed, however soon.
    if (focused != nullptr && focused->getPeer() != editor.getPeer())
        watchOwnWindows();
}

bool EmbeddedWindow::isInHostWindow() const
{
#if JUCE_LINUX || JUCE_BSD
    // The standalone app's window is its own, framed or not.
    auto* d = display();
    const auto window = windowOf (editor);
    if (d == nullptr || window == 0 || juce::JUCEApplicationBase::isStandaloneApp())
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto parent = parentOf (d, window);
    return parent != 0 && parent != rootWindow (d) && ! isOurs (parent) && ! isManagedTopLevel (d, window);
#else
    return false;
#endif
}

bool EmbeddedWindow::isViewable (const juce::Component& c)
{
    if (! c.isShowing())
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = windowOf (c);
    if (d == nullptr || window == 0)
        return true; // no display to ask: showing is all there is to know

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return isWindowViewable (d, window);
#else
    return true;
#endif
}

bool EmbeddedWindow::isInEditorWindow (const juce::MouseEvent& e) const
{
    auto* peer = editor.getPeer();
    return peer != nullptr && e.eventComponent != nullptr && e.eventComponent->getPeer() == peer;
}

void EmbeddedWindow::mouseEnter (const juce::MouseEvent& e)
{
    if (isInEditorWindow (e))
        rememberHostFocus();
}

void EmbeddedWindow::mouseMove (const juce::MouseEvent& e)
{
    if (isInEditorWindow (e))
        rememberHostFocus();
}

bool EmbeddedWindow::isOnMenuButton (const juce::MouseEvent& e) const
{
    for (const auto& button : menuButtons)
        if (button != nullptr && (e.eventComponent == button.getComponent() || button->isParentOf (e.eventComponent)))
            return true;
    return false;
}

bool EmbeddedWindow::isKeyboardInEditorWindow() const
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = windowOf (editor);
    if (d == nullptr || window == 0)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return focusWindow (d) == window;
#else
    return false;
#endif
}

void EmbeddedWindow::addMenuButton (juce::Component& button)
{
    menuButtons.emplace_back (&button);
}

void EmbeddedWindow::mouseDown (const juce::MouseEvent& e)
{
    // JUCE has already moved the keyboard to the editor's window: it does so before it
    // hands the press to any component. Given back now, before JUCE has seen its window
    // take the keyboard, JUCE goes on as the active application (its tooltips show).
    if (! isInEditorWindow (e) || ! isInHostWindow())
        return;

    menuButtonPressed = isOnMenuButton (e);
    if (! menuButtonPressed && isKeyboardInEditorWindow())
        giveKeyboardToHost();
}

void EmbeddedWindow::mouseUp (const juce::MouseEvent& e)
{
    if (! std::exchange (menuButtonPressed, false) || ! isInEditorWindow (e))
        return;

    // A menu that opened keeps the keyboard until it closes (see refresh).
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        watchOwnWindows();
    else if (isKeyboardInEditorWindow())
        giveKeyboardToHost();
}

void EmbeddedWindow::rememberHostFocus()
{
#if JUCE_LINUX || JUCE_BSD
    if (auto* d = display())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // A keyboard on no window (where a window of ours that closed left it) is no
        // host's: the window around the editor stands in for it (see giveKeyboardToHost).
        const auto focus = focusWindow (d);
        if (! isNowhere (d, focus) && ! isOurs (focus))
            hostFocus = focus;
    }
#endif
}

void EmbeddedWindow::giveKeyboardToHost()
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    if (d == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto target = (XWindow) hostFocus;
    if (target == None || ! isWindowViewable (d, target))
    {
        // The window that had it is gone: the host's window around the editor takes it.
        target = parentOf (d, windowOf (editor));
        if (target == 0 || ! isWindowViewable (d, target))
            return;
    }

    ErrorTrap trap (d);
    x11().xSetInputFocus (d, target, RevertToParent, CurrentTime);
#endif
}

void EmbeddedWindow::refresh()
{
    followKeyboard();
    wakeForQueuedEvents();
}

void EmbeddedWindow::wakeForQueuedEvents()
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE reads its X events when its connection has data to read. A request that waits
    // for its answer (one of ours, or JUCE's own from a timer) reads the events that came
    // before the answer into Xlib's queue, where they wait for the next data to arrive,
    // however long that takes: a click or a key would lie there unseen. A message of no
    // meaning sent to the editor's own window brings data, and JUCE then reads them all.
    auto* d = display();
    const auto window = windowOf (editor);
    if (d == nullptr || window == 0)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x11().xEventsQueued (d, QueuedAlready) == 0)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = window;
    event.xclient.message_type = x11().xInternAtom (d, "VELMORA_WAKE", False); // matches none of JUCE's
    event.xclient.format = 32;
    x11().xSendEvent (d, window, False, NoEventMask, &event);
    x11().xFlush (d);
#endif
}

void EmbeddedWindow::followKeyboard()
{
#if JUCE_LINUX || JUCE_BSD
    const auto modalOpen = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    if (modalOpen)
        watchOwnWindows();

    if (ticksToWatch == 0)
        return;

    auto* d = display();
    if (d == nullptr || ! isInHostWindow())
    {
        ticksToWatch = 0;
        return;
    }

    XWindow focus = None;
    bool nowhere = false;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        focus = focusWindow (d);
        nowhere = isNowhere (d, focus);
    }

    const auto editorWindow = windowOf (editor);
    if (! nowhere && ! isOurs (focus))
    {
        // The user went on in the host while a window of ours was open: that is where
        // the keyboard goes back to.
        hostFocus = focus;
    }

    // A menu or dialog still open, or one that has closed but whose window still holds
    // the keyboard until it goes: wait.
    if (modalOpen || (isOurs (focus) && focus != editorWindow))
    {
        watchOwnWindows();
        return;
    }

    --ticksToWatch;
    if (nowhere || focus == editorWindow)
        giveKeyboardToHost();
#endif
}

void EmbeddedWindow::watchOwnWindows()
{
    ticksToWatch = ticksToSettle;
}
