/*
 * Opens an Xlib connection of its own on the display named by DISPLAY and uses it to act as a host
 * and as the user: it makes and maps plain windows, moves the keyboard focus, and drives the
 * pointer and keyboard through the XTest extension. Each method that sends a request without
 * waiting for a reply ends with sync, so the server has handled it, and reported any error, before
 * the call returns. handleEvents drains this connection's queue and acts on the maps that
 * receiveKeys, passFocusOn and takeFocusInto fill, so those calls must come first.
 * HostErrorHandler swaps in a process-wide counting error handler, keyed by connection in a
 * file-level map, and puts the previous handler back when destroyed.
 */
#include "TestXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>


namespace
{
// The connection is kept as void* so the header needs no X types; this cast is the one place it
// becomes a Display again.
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}
} // namespace

TestXClient::TestXClient()
{
    display = XOpenDisplay (nullptr);
}

TestXClient::~TestXClient()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void TestXClient::sync()
{
    XSync (asDisplay (display), False);
}

unsigned long TestXClient::createWindow (juce::Rectangle<int> bounds, unsigned long parent)
{
    auto* d = asDisplay (display);
    const auto screen = DefaultScreen (d);
    // A parent of 0 means a top-level window under the screen's root; the border width is 0 and
    // the background white.
    const auto window = XCreateSimpleWindow (d, parent != 0 ? parent : RootWindow (d, screen), bounds.getX(), bounds.getY(),
                                             (unsigned int) bounds.getWidth(), (unsigned int) bounds.getHeight(), 0,
                                             BlackPixel (d, screen), WhitePixel (d, screen));
    XMapWindow (d, window);
    sync();
    return window;
}

void TestXClient::destroyWindow (unsigned long window)
{
    XDestroyWindow (asDisplay (display), window);
    sync();
}

void TestXClient::mapWindow (unsigned long window)
{
    XMapWindow (asDisplay (display), window);
    sync();
}

void TestXClient::unmapWindow (unsigned long window)
{
    XUnmapWindow (asDisplay (display), window);
    sync();
}

bool TestXClient::isViewable (unsigned long window)
{
    XWindowAttributes attributes {};
    // XGetWindowAttributes returns 0 when the window is gone, which reads as not viewable;
    // IsViewable also needs every ancestor mapped, so a mapped child of an unmapped window reports
    // false.
    return XGetWindowAttributes (asDisplay (display), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

unsigned long TestXClient::getRootWindow()
{
    return DefaultRootWindow (asDisplay (display));
}

unsigned long TestXClient::getFocus()
{
    Window focus = None;
    int revert = 0;
    // The revert-to mode is read only because Xlib needs somewhere to write it.
    XGetInputFocus (asDisplay (display), &focus, &revert);
    return focus;
}

void TestXClient::setFocus (unsigned long window)
{
    XSetInputFocus (asDisplay (display), window, RevertToParent, CurrentTime);
    sync();
}

juce::Point<int> TestXClient::toScreen (unsigned long window, juce::Point<int> local)
{
    auto* d = asDisplay (display);
    int x = 0, y = 0;
    Window child = None;
    // XTest moves the pointer in root coordinates, so mouse translates a window-local point here
    // first; the child window found is not used.
    XTranslateCoordinates (d, window, DefaultRootWindow (d), local.x, local.y, &x, &y, &child);
    return { x, y };
}

void TestXClient::mouse (unsigned long window, juce::Point<int> local, Mouse what)
{
    auto* d = asDisplay (display);
    if (what == Mouse::move || what == Mouse::drag)
    {
        const auto screen = toScreen (window, local);
        // Screen -1 tells XTest to use the pointer's current screen.
        XTestFakeMotionEvent (d, -1, screen.x, screen.y, CurrentTime);
    }
    else
    {
        // Press and release use button 1 and ignore window and local: they act wherever the last
        // move left the pointer.
        XTestFakeButtonEvent (d, 1, what == Mouse::press ? True : False, CurrentTime);
    }
    sync();
}

void TestXClient::tapKey (const char* keysymName)
{
    auto* d = asDisplay (display);
    const auto code = XKeysymToKeycode (d, XStringToKeysym (keysymName));
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    sync();
}

namespace
{
// Adds `mask` to what this client asks of `window`.
void addInput (Display* d, Window window, long mask)
{
    XWindowAttributes attributes {};
    XGetWindowAttributes (d, window, &attributes);
    // XSelectInput replaces this client's mask, so the current mask is read first and the new bits
    // are ORed in; otherwise receiveKeys would undo passFocusOn on the same window, or the
    // reverse.
    XSelectInput (d, window, attributes.your_event_mask | mask);
}
} // namespace

void TestXClient::receiveKeys (unsigned long window)
{
    addInput (asDisplay (display), window, KeyPressMask);
    sync();
}

int TestXClient::keysReceived (unsigned long window) const
{
    const auto found = keys.find (window);
    return found != keys.end() ? found->second : 0;
}

void TestXClient::passFocusOn (unsigned long window, unsigned long to)
{
    focusPassedOn[window] = to;
    addInput (asDisplay (display), window, FocusChangeMask);
    sync();
}

void TestXClient::takeFocusInto (unsigned long topLevel, unsigned long focusWindow)
{
    auto* d = asDisplay (display);
    focusWindows[topLevel] = focusWindow;
    Atom takeFocus = XInternAtom (d, "WM_TAKE_FOCUS", False);
    XSetWMProtocols (d, topLevel, &takeFocus, 1);
    sync();
}

void TestXClient::setWmState (unsigned long window, bool iconic)
{
    auto* d = asDisplay (display);
    const auto wmState = XInternAtom (d, "WM_STATE", False);
    const long state[] { iconic ? IconicState : NormalState, None };
    // Format 32 data is passed to Xlib as an array of long; the two items are the state and the
    // icon window (None).
    XChangeProperty (d, window, wmState, wmState, 32, PropModeReplace, (const unsigned char*) state, 2);
    sync();
}

void TestXClient::handleEvents()
{
    auto* d = asDisplay (display);
    const auto protocols = XInternAtom (d, "WM_PROTOCOLS", False);
    const auto takeFocus = XInternAtom (d, "WM_TAKE_FOCUS", False);
    while (XPending (d) > 0)
    {
        XEvent event {};
        XNextEvent (d, &event);
        if (event.type == KeyPress)
        {
            ++keys[event.xkey.window];
        }
        else if (event.type == FocusIn && event.xfocus.detail != NotifyPointer
                 && focusPassedOn.count (event.xfocus.window) > 0)
        {
            XSetInputFocus (d, focusPassedOn[event.xfocus.window], RevertToParent, CurrentTime);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == protocols
                 && (Atom) event.xclient.data.l[0] == takeFocus && focusWindows.count (event.xclient.window) > 0)
        {
            // data.l[0] holds the protocol atom and data.l[1] the timestamp of the request; using
            // that timestamp keeps the focus change from being older than the request that asked
            // for it.
            XSetInputFocus (d, focusWindows[event.xclient.window], RevertToParent, (Time) event.xclient.data.l[1]);
        }
    }
    // Flushes the XSetInputFocus requests made above, so focus has moved when the call returns.
    sync();
}

void TestXClient::makeBadRequest()
{
    XMapWindow (asDisplay (display), 1); // no window has this id
    sync();
}

//==============================================================================
namespace
{
// Errors by connection. The test's X requests, and so its errors, are all on its main thread.
std::map<Display*, int> errorsSeen;

int countError (Display* d, XErrorEvent*)
{
    ++errorsSeen[d];
    return 0;
}
} // namespace

HostErrorHandler::HostErrorHandler()
{
    // The counts live in a file-level map, so each new handler starts from zero.
    errorsSeen.clear();
    // XSetErrorHandler returns the handler it replaces, which the destructor puts back.
    previous = (void*) XSetErrorHandler (countError);
}

HostErrorHandler::~HostErrorHandler()
{
    XSetErrorHandler ((XErrorHandler) previous);
}

int HostErrorHandler::errorsOf (void* connection) const
{
    const auto found = errorsSeen.find (static_cast<Display*> (connection));
    return found != errorsSeen.end() ? found->second : 0;
}

int HostErrorHandler::errors() const
{
    int all = 0;
    for (const auto& [connection, count] : errorsSeen)
        all += count;
    return all;
}

bool HostErrorHandler::isInPlace() const
{
    // Xlib has no call that only reads the handler, so countError is set to learn the current one,
    // which is then restored at once.
    const auto current = XSetErrorHandler (countError);
    XSetErrorHandler (current);
    return current == countError;
}
