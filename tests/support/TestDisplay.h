#pragma once

/** Readies the X display in DISPLAY (when set) for desktop windows in a plain test
    program; call at the start of main, before JUCE opens its own connection (and again
    for a display the process moves to before JUCE connects). */
void prepareTestDisplay();
