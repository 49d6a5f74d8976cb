/*
 * Prints the second and third harmonic levels, relative to the fundamental, of a 0.5-amplitude
 * sine through the module at full drive, for four voices and seven frequencies; it checks nothing.
 */
#include "modules/SaturationModule.h"
#include "support/SignalTools.h"
#include <gtest/gtest.h>
#include <cstdio>
TEST (SatDiagTmp, Harm)
{
    juce::ScopedNoDenormals nd;
    for (int v : {0, 6, 4, 1})
    for (double f : {50.0, 100.0, 200.0, 500.0, 2000.0, 5000.0, 7000.0})
    {
        SaturationModule m; m.prepare (48000);
        auto t = signals::sine (f, 48000, 48000, 0.5f);
        auto b = signals::toBuffer (t, t);
        // The 512-sample views share one buffer, so module state carries across blocks.
        for (int s = 0; s < 48000; s += 512) { juce::AudioBuffer<float> vb (b.getArrayOfWritePointers(), 2, s, std::min (512, 48000 - s)); SaturationSettings st; st.mode = v; st.drive = 1; m.process (vb, st); }
        auto o = signals::channel (b, 0);
        auto f1 = signals::amplitudeAt (o, f, 48000, 12000);
        // h3 prints 0 when 3f reaches 24 kHz.
        printf ("voice %d f %6.0f  h2 %7.1f h3 %7.1f\n", v, f, signals::gainToDb (signals::amplitudeAt (o, 2*f, 48000, 12000)/f1), 3*f < 24000 ? signals::gainToDb (signals::amplitudeAt (o, 3*f, 48000, 12000)/f1) : 0.0);
    }
}
