#pragma once

/** Reads every event that has come in on JUCE's own X connection into Xlib's queue, as any
    request that waits for its answer does, leaving nothing on the connection to read: JUCE,
    which reads its events when there is, doesn't see them until something else arrives. */
void queueJuceEvents();
