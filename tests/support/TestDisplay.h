#pragma once

/** Readies an X display (when DISPLAY is set) for desktop windows in a plain test
    program; call once at the start of main, before JUCE opens its own connection. */
void prepareTestDisplay();
