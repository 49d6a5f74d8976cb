#include "TestXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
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

unsigned long TestXClient::createWindow (juce::Rectangle<int> bounds)
{
    auto* d = asDisplay (display);
    const auto screen = DefaultScreen (d);
    const auto window = XCreateSimpleWindow (d, RootWindow (d, screen), bounds.getX(), bounds.getY(),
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
    XTranslateCoordinates (d, window, DefaultRootWindow (d), local.x, local.y, &x, &y, &child);
    return { x, y };
}

void TestXClient::mouse (unsigned long window, juce::Point<int> local, Mouse what)
{
    auto* d = asDisplay (display);
    if (what == Mouse::move || what == Mouse::drag)
    {
        const auto screen = toScreen (window, local);
        XTestFakeMotionEvent (d, -1, screen.x, screen.y, CurrentTime);
    }
    else
    {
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
