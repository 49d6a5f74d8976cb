#include "TestDisplay.h"

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

// Two things JUCE 7.0.5 leaves to a JUCE application that a test program is not:
// - it installs its forgiving X error handlers only in a JUCE application, so Xlib's
//   default handler would end the run on the first harmless error (a window property
//   set with no window manager under Xvfb);
// - it looks up the window-manager atoms ("WM_PROTOCOLS", "WM_STATE", ...) without
//   creating them and uses them on every new desktop window; on a bare X server they
//   don't exist and Xlib ends the run with BadAtom.
// libX11 is loaded the way JUCE loads it, so both act on the same library instance.
// The connection that interns the atoms stays open until the process ends: an X
// server forgets its atoms when its last client leaves. Called again for another
// display, it readies that one too.
void prepareTestDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    if (auto setHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    // One for each display the process uses (see usePrivateDisplay), never closed, and
    // kept where a leak checker sees it in use.
    static void* connections[4] {};
    static int numConnections = 0;
    if (numConnections == 4)
        return;
    auto* const display = openDisplay (nullptr);
    if (display == nullptr)
        return;
    connections[numConnections++] = display;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        internAtom (display, name, 0);
}
