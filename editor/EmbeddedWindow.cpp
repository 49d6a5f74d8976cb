// JUCE's own X connection and the libX11 it has loaded: first, before any header brings in
// JUCE's GUI module without them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/EmbeddedWindow.h"

#include <atomic>
#include <dlfcn.h>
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

//==============================================================================
// Xlib's error handler is the process's, and in a host it is the host's own, which may end
// the process on any error (GTK's does). Errors of JUCE's connection, the plug-in's own,
// come from its windows, which a host may destroy under it at any moment, and from the
// requests here about the host's windows: while anything uses it, a handler of ours takes
// them. Errors of any other connection go on to the handler it replaced.
//
// The handler stays until the message loop has run once after the last user went: JUCE
// takes its window down after the editor has gone, and the errors of those requests come
// in later still. Where no message runs again, it is put back when the library unloads.
// Users: message thread only. The handler runs on whichever thread reads an error.
class OwnErrors
{
public:
    static void retain (::Display* d)
    {
        if (d != nullptr)
            own = d;

        // Set again whenever the first user comes: a handler set over ours since would
        // otherwise see our connection's errors first.
        if (users++ == 0)
        {
            if (const auto replaced = x11().xSetErrorHandler (handle); replaced != handle)
                previous = replaced;
            installed = true;
        }
    }

    static void release()
    {
        if (--users > 0)
            return;

        juce::MessageManager::callAsync ([]
                                         {
                                             if (users > 0)
                                                 return;
                                             if (auto* d = display())
                                             {
                                                 const juce::XWindowSystemUtilities::ScopedXLock lock;
                                                 x11().xSync (d, False);
                                             }
                                             putBack();
                                         });
    }

    // The serial of the last request of ours that failed.
    static unsigned long lastFailure() { return failed.load(); }

    // Puts the replaced handler back, unless another has been set over ours since: that
    // one chains to ours and keeps it.
    static void putBack()
    {
        if (! installed)
            return;

        // Through the libX11 loaded, if any still is: JUCE may have closed its copy, and
        // then no handler of ours is left to put back either.
        auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (library == nullptr)
            return;

        if (auto setHandler = (XErrorHandler (*) (XErrorHandler)) dlsym (library, "XSetErrorHandler"))
        {
            const auto current = setHandler (previous.load());
            if (current != handle)
                setHandler (current);
            else
                installed = false;
        }
        dlclose (library);
    }

private:
    static int handle (::Display* d, XErrorEvent* error)
    {
        if (d != nullptr && d == own.load())
        {
            failed = error->serial;
            return 0;
        }
        if (auto h = previous.load())
            return h (d, error);
        return 0;
    }

    static inline std::atomic<::Display*> own { nullptr };
    static inline std::atomic<XErrorHandler> previous { nullptr };
    static inline std::atomic<unsigned long> failed { 0 };
    static inline int users = 0;
    static inline bool installed = false;
};

// Puts the host's handler back when the library unloads (or the app ends) with ours still
// in place.
struct PutBackAtUnload
{
    ~PutBackAtUnload() { OwnErrors::putBack(); }
} putBackAtUnload;

// The requests made while one is in scope: whether any of them failed. (The server answers
// requests in order, so an error of an earlier request comes in before any of these.)
class ErrorTrap
{
public:
    explicit ErrorTrap (::Display* d) : connection (d)
    {
        OwnErrors::retain (d);
        firstRequest = NextRequest (connection);
    }

    ~ErrorTrap() { OwnErrors::release(); }

    bool hasFailed()
    {
        x11().xSync (connection, False);
        return OwnErrors::lastFailure() >= firstRequest;
    }

private:
    ::Display* connection;
    unsigned long firstRequest = 0;
};

//==============================================================================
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

// The 32-bit items of a window's property (empty where it has none, or the window is gone).
std::vector<long> propertyOf (::Display* d, XWindow w, const char* name, Atom type)
{
    const auto atom = x11().xInternAtom (d, name, True);
    if (atom == None)
        return {};

    ErrorTrap trap (d);
    Atom actualType = None;
    int format = 0;
    unsigned long numItems = 0, bytesLeft = 0;
    unsigned char* data = nullptr;
    x11().xGetWindowProperty (d, w, atom, 0, 64, False, type, &actualType, &format, &numItems, &bytesLeft, &data);
    std::vector<long> items;
    if (data != nullptr)
    {
        if (format == 32 && ! trap.hasFailed())
            items.assign ((const long*) data, (const long*) data + numItems);
        x11().xFree (data);
    }
    return items;
}

// A window manager marks each top-level window it manages with WM_STATE.
bool isManagedTopLevel (::Display* d, XWindow w)
{
    return ! propertyOf (d, w, "WM_STATE", AnyPropertyType).empty();
}

// The top-level window that holds `w`: `outer` is the root's child (a window manager's
// frame, where there is one), `client` the program's own window inside it (the one marked
// WM_STATE, or `outer` where no window manager runs). Both 0 when `w` is gone.
struct TopLevel
{
    XWindow outer = 0, client = 0;
};

TopLevel topLevelOf (::Display* d, XWindow w)
{
    const auto root = rootWindow (d);
    TopLevel top;
    for (auto current = w; current != 0 && current != root;)
    {
        const auto parent = parentOf (d, current);
        if (parent == 0)
            return {};
        if (top.client == 0 && current != w && isManagedTopLevel (d, current))
            top.client = current;
        if (parent == root)
            top.outer = current;
        current = parent;
    }
    if (top.client == 0)
        top.client = top.outer;
    return top;
}

// `w` is `ancestor` or a window inside it.
bool isWithin (::Display* d, XWindow w, XWindow ancestor)
{
    const auto root = rootWindow (d);
    for (auto current = w; current != 0 && current != root; current = parentOf (d, current))
        if (current == ancestor)
            return true;
    return false;
}

// Asks a top-level window to take the keyboard, as a window manager does (ICCCM): it is
// set on the window where the window takes input, and a window that takes part in
// WM_TAKE_FOCUS (GTK's, Qt's) is asked to put it on its own focus window.
void focusTopLevel (::Display* d, XWindow client)
{
    ErrorTrap trap (d);

    bool takesInput = true;
    if (auto* hints = x11().xGetWMHints (d, client))
    {
        if ((hints->flags & InputHint) != 0)
            takesInput = hints->input != False;
        x11().xFree (hints);
    }
    if (takesInput)
        x11().xSetInputFocus (d, client, RevertToParent, CurrentTime);

    const auto protocols = x11().xInternAtom (d, "WM_PROTOCOLS", True);
    const auto takeFocus = x11().xInternAtom (d, "WM_TAKE_FOCUS", True);
    if (protocols == None || takeFocus == None)
        return;
    for (auto protocol : propertyOf (d, client, "WM_PROTOCOLS", XA_ATOM))
    {
        if ((Atom) protocol != takeFocus)
            continue;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = d;
        event.xclient.window = client;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) takeFocus;
        event.xclient.data.l[1] = CurrentTime;
        x11().xSendEvent (d, client, False, NoEventMask, &event);
        return;
    }
}

constexpr long keyEventsMask = KeyPressMask | KeyReleaseMask;
} // namespace
#endif

//==============================================================================
EmbeddedWindow::EmbeddedWindow (juce::Component& editorToWatch) : editor (editorToWatch)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE connects to the display now if it hasn't yet: its window's first requests come
    // before the editor's first tick.
    auto* system = juce::XWindowSystem::getInstance();
    OwnErrors::retain (system->isX11Available() ? system->getDisplay() : nullptr);
#endif
    // Global: a press that a modal window blocks reaches no component of the editor, but it
    // has moved the keyboard all the same.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

EmbeddedWindow::~EmbeddedWindow()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
#if JUCE_LINUX || JUCE_BSD
    OwnErrors::release();
#endif
}

void EmbeddedWindow::globalFocusChanged (juce::Component* focused)
{
    // A window of ours took the keyboard (a dialog's or the map panel's text field): the
    // host gets it back once that window has closed, however soon.
    if (focused != nullptr && focused->getPeer() != editor.getPeer())
    {
        keyboardWasOurs = true;
        watchOwnWindows();
    }
}

void EmbeddedWindow::takeOnWindow()
{
#if JUCE_LINUX || JUCE_BSD
    const auto current = windowOf (editor);
    if (current == window)
        return;

    window = current;
    inHostWindow = false;
    keysWanted = true;
    hostFocus = topLevel = focusElsewhere = 0;

    // The standalone app's window is its own, framed or not.
    auto* d = display();
    if (d == nullptr || window == 0 || juce::JUCEApplicationBase::isStandaloneApp())
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto parent = parentOf (d, window);
    inHostWindow = parent != 0 && parent != rootWindow (d) && ! isOurs (parent) && ! isManagedTopLevel (d, window);
    if (inHostWindow)
    {
        // JUCE asks for the keyboard with the window's last user time: one older than any
        // focus change makes the server ignore the request.
        const long longAgo = 1;
        ErrorTrap trap (d);
        x11().xChangeProperty (d, window, x11().xInternAtom (d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                               PropModeReplace, (const unsigned char*) &longAgo, 1);
        setKeysWanted (false);
    }
#endif
}

bool EmbeddedWindow::isInHostWindow()
{
    takeOnWindow();
    return inHostWindow;
}

void EmbeddedWindow::setKeysWanted (bool wanted)
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    if (d == nullptr || window == 0 || wanted == keysWanted)
        return;

    // Without them, X hands the keys typed over the editor's window on to the window
    // around it that asks for them, up to the one with the keyboard: the host's.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorTrap trap (d);
    XWindowAttributes attributes {};
    if (x11().xGetWindowAttributes (d, (XWindow) window, &attributes) == 0 || trap.hasFailed())
        return;
    x11().xSelectInput (d, (XWindow) window, wanted ? (attributes.your_event_mask | keyEventsMask)
                                                    : (attributes.your_event_mask & ~keyEventsMask));
    keysWanted = wanted;
#else
    juce::ignoreUnused (wanted);
#endif
}

bool EmbeddedWindow::isViewable (const juce::Component& c)
{
    if (! c.isShowing())
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto w = windowOf (c);
    if (d == nullptr || w == 0)
        return true; // no display to ask: showing is all there is to know

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return isWindowViewable (d, w);
#else
    return true;
#endif
}

void EmbeddedWindow::flush()
{
#if JUCE_LINUX || JUCE_BSD
    if (auto* d = display())
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        x11().xFlush (d);
    }
#endif
}

bool EmbeddedWindow::isInEditorWindow (const juce::MouseEvent& e) const
{
    auto* peer = editor.getPeer();
    return peer != nullptr && e.eventComponent != nullptr && e.eventComponent->getPeer() == peer;
}

bool EmbeddedWindow::isOnMenuButton (const juce::MouseEvent& e) const
{
    for (const auto& button : menuButtons)
        if (button != nullptr && (e.eventComponent == button.getComponent() || button->isParentOf (e.eventComponent)))
            return true;
    return false;
}

void EmbeddedWindow::addMenuButton (juce::Component& button)
{
    menuButtons.emplace_back (&button);
}

void EmbeddedWindow::mouseEnter (const juce::MouseEvent& e)
{
    // Before the first press: JUCE asks for the keyboard before anything sees the press.
    if (isInEditorWindow (e))
        takeOnWindow();
}

void EmbeddedWindow::mouseDown (const juce::MouseEvent& e)
{
    if (! isInEditorWindow (e) || ! isInHostWindow())
        return;

    keepKeyboardInHostWindow();
    menuButtonPressed = isOnMenuButton (e);
    if (menuButtonPressed)
        giveKeyboardToMenus();
}

void EmbeddedWindow::mouseUp (const juce::MouseEvent& e)
{
    if (! std::exchange (menuButtonPressed, false) || ! isInEditorWindow (e))
        return;

    // A menu that opened keeps the keyboard until it closes (see refresh).
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        watchOwnWindows();
    else
        giveKeyboardToHost();
}

void EmbeddedWindow::keepKeyboardInHostWindow()
{
#if JUCE_LINUX || JUCE_BSD
    // The host or the window manager may have moved the keyboard at this press (a window
    // manager activates the window clicked, a host may hand its window's keyboard to the
    // editor's): within the editor's top-level window it stays where they put it. Outside
    // it (another program's window, another of the host's, none), the top-level takes it.
    auto* d = display();
    if (d == nullptr || window == 0)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto top = topLevelOf (d, (XWindow) window);
    topLevel = top.outer;
    focusElsewhere = 0;
    if (top.outer == 0)
        return;

    // A dialog or panel of ours that the press brought forward (a press that a modal
    // window blocks does) has taken it: it keeps it.
    const auto focus = focusWindow (d);
    if (isOurs (focus) && focus != (XWindow) window)
        return;

    if (! isNowhere (d, focus) && isWithin (d, focus, top.outer))
    {
        hostFocus = isOurs (focus) ? 0 : focus;
        return;
    }

    hostFocus = 0;
    focusTopLevel (d, top.client);
    x11().xFlush (d);
#endif
}

void EmbeddedWindow::giveKeyboardToMenus()
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    if (d == nullptr || window == 0)
        return;

    setKeysWanted (true);
    keyboardWasOurs = true;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorTrap trap (d);
    x11().xSetInputFocus (d, (XWindow) window, RevertToParent, CurrentTime);
#endif
}

void EmbeddedWindow::giveKeyboardToHost()
{
#if JUCE_LINUX || JUCE_BSD
    setKeysWanted (false);

    auto* d = display();
    if (d == nullptr || window == 0)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto top = topLevelOf (d, (XWindow) window);
    if (top.outer == 0)
        return;

    const auto target = (XWindow) hostFocus;
    if (target != 0 && isWindowViewable (d, target) && isWithin (d, target, top.outer))
    {
        ErrorTrap trap (d);
        x11().xSetInputFocus (d, target, RevertToParent, CurrentTime);
    }
    else
    {
        // The window that had it is gone, or it was the top-level's own.
        focusTopLevel (d, top.client);
    }
    x11().xFlush (d);
#endif
}

void EmbeddedWindow::refresh()
{
    takeOnWindow();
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
    if (d == nullptr || window == 0)
        return;

    // Last in the tick, and nothing here waits for an answer: that would read the message
    // itself into the queue. (Where the host has destroyed the window, the error that comes
    // back instead, which the handler of ours takes, brings the data all the same.)
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x11().xEventsQueued (d, QueuedAlready) == 0)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = (XWindow) window;
    event.xclient.message_type = x11().xInternAtom (d, "VELMORA_WAKE", False); // matches none of JUCE's
    event.xclient.format = 32;
    x11().xSendEvent (d, (XWindow) window, False, NoEventMask, &event);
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
    if (d == nullptr || ! inHostWindow)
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

        // The user went on in the host while a window of ours was open: that is where the
        // keyboard goes back to. (Each window is looked up once, not on every tick.)
        if (! nowhere && ! isOurs (focus) && focus != (XWindow) hostFocus && focus != (XWindow) focusElsewhere)
        {
            if (topLevel != 0 && isWithin (d, focus, (XWindow) topLevel))
                hostFocus = focus;
            else
                focusElsewhere = focus;
        }
    }

    // A menu or dialog still open, or one that has closed but whose window still holds
    // the keyboard until it goes: wait.
    const auto ours = isOurs (focus);
    if (modalOpen || (ours && focus != (XWindow) window))
    {
        keyboardWasOurs = ours || nowhere;
        watchOwnWindows();
        return;
    }

    // Where the keyboard was with a window of ours as it closed, a window manager hands it
    // to a window of its choice, often another program's: that is undone too.
    --ticksToWatch;
    if (nowhere || focus == (XWindow) window || (keyboardWasOurs && focus == (XWindow) focusElsewhere))
        giveKeyboardToHost();
    else
        setKeysWanted (false);

    if (ticksToWatch == 0)
        keyboardWasOurs = false;
#endif
}

void EmbeddedWindow::watchOwnWindows()
{
    ticksToWatch = ticksToSettle;
}
