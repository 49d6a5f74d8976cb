#pragma once

/** Moves this test process to an X server of its own (Xvfb), when JUCE hasn't connected
    to the display yet: the process can then move the display's one pointer, press its
    buttons and keys, and hand its keyboard around, without touching the windows of the
    tests that run beside it on the shared display, nor they its own.

    Returns true when the process is on a display of its own (already, or now). Where JUCE
    is already on the shared display (the whole suite run in one process, one test after
    another), nothing changes and it returns false.

    The server ends with the process, however the process ends (exit, a signal, an abort).
    Call it from the main thread: a server started from another thread ends when that
    thread does. */
bool usePrivateDisplay();
