/*
 * Renders the Dynamics, EQ, Filter and Reverb tiles off screen and saves each as a PNG, in one or
 * more themes. Each test builds a ProcessorHarness and sets parameters through it. It then feeds
 * readouts or scope audio over a run of refresh calls so that meters, needles and curves settle,
 * and paints the panel into an image. The theme is global state set by applyTheme, so each test
 * ends by going back to RGB. Where a test attaches a look-and-feel, it detaches it again before
 * either object is destroyed.
 */
#include "screenshots/Screenshots.h"
#include "support/ProcessorHarness.h"
#include "support/SignalTools.h"
#include "support/TemporaryHome.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/ParameterNames.h"
#include "modules/FilterModule.h"
#include "panels/DynamicsPanel.h"
#include "panels/EqPanel.h"
#include "panels/FilterPanel.h"
#include "panels/ReverbPanel.h"
#include "panels/ReverbVisual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// The tile sizes of a default 1280 x 864 editor.
constexpr int tileHeight = 674;

// Paints the component and its children into a cleared ARGB image, so any area the component
// leaves unpainted stays transparent in the PNG.
juce::Image paintAt (juce::Component& c, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Start-up variables that would change what the editor shows, cleared for a scene.
struct NoStartUpVariables
{
    // Only clears the variables and never restores them, so they stay unset for the rest of the
    // process.
    NoStartUpVariables()
    {
        for (const auto* name : { "TOVRIN_UI_SCALE", "TOVRIN_UI_SIZE", "VL_THEME", "VL_MACROMAP", "VL_PRESET",
                                  "VL_PARAMS", "VL_MONITOR", "VL_ADVANCED" })
            unsetenv (name);
    }
};
} // namespace

// The Dynamics tile after 220 ticks of moving reduction, one mode per theme:
// dynpanel-<mode>-<theme>.png.
TEST (PanelScreenshots, Dynamics)
{
    ProcessorHarness h;
    DynamicsPanel panel { h.processor, h.processor.dynamics, h.processor.apvts };
    VelmoLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);
    panel.setSize (236, tileHeight);

    struct Shot
    {
        const char* name;
        int theme;
        int mode;
    };
    // Each shot pairs a file name with a theme and a dyn.mode value, so four modes are shown
    // across four themes.
    for (const auto& shot : { Shot { "dynpanel-glue-rgb.png", themeRgb, 1 }, Shot { "dynpanel-multi-neon.png", themeNeon, 3 },
                              Shot { "dynpanel-drum-vintage.png", themeVintage, 0 }, Shot { "dynpanel-vox-mono.png", themeMono, 2 } })
    {
        applyTheme (shot.theme);
        h.set ("dyn.mode", (float) shot.mode);
        auto& r = h.processor.dynamics.readout;
        // Gain reduction swings between 0 and 9 dB, over about two cycles in 220 ticks. The stage
        // flag is set on every 17th tick (0, 17, ... 204), which is 13 times.
        for (int tick = 0; tick < 220; ++tick)
        {
            const auto phase = (float) tick / 220.0f;
            r.gainReductionDb.store (4.5f + 4.5f * std::sin (phase * 12.0f));
            r.outputPeak.store (0.3f + 0.5f * std::abs (std::sin (phase * 31.0f)));
            r.stageActive.store (tick % 17 == 0);
            r.bandGainDb[0].store (4.0f * std::sin (phase * 9.0f));
            r.bandGainDb[1].store (-6.0f);
            r.bandGainDb[2].store (2.5f);
            r.maxBandGainDb.store (-6.0f);
            // Bumping the block count and flagging the module stand in for a processed block
            // without running any audio.
            h.processor.displayBlockCount.fetch_add (1); // as if the module had run a block
            h.processor.moduleRanLastBlock[moduleDynamics].store (true);
            panel.refresh();
            // 0.016 s is about one frame at 60 Hz.
            panel.scope.advanceNeedle (0.016f); // what each Vintage repaint would do
        }
        saveScreenshot (paintAt (panel, panel.getWidth(), panel.getHeight()), shot.name);
    }

    // The look-and-feel is declared after the panel, so it is destroyed first and must be detached
    // here.
    panel.setLookAndFeel (nullptr);
    applyTheme (themeRgb);
}

// The EQ tile with five shaped bands (one on the side channel) over a noisy
// analyser: eqpanel-rgb.png, eqpanel-vintage.png, and eqpanel-neon-narrow.png at the
// editor's own tile size with the low cut selected.
TEST (PanelScreenshots, Eq)
{
    ProcessorHarness h;
    EqPanel panel { h.processor, h.processor.apvts };
    panel.setSize (400, 600);

    h.prepare (48000.0);
    h.set (eqBandFreqId (0), 60.0f);
    h.set (eqBandGainId (1), 3.0f);
    h.set (eqBandGainId (3), -5.0f);
    h.set (eqBandQId (3), 3.0f);
    h.set (eqBandGainId (5), 4.0f);
    h.set (eqBandChanId (5), (float) eqChannelSide);

    // A fixed seed makes the noise, and so the images, the same on every run.
    juce::Random random (7);
    std::vector<float> left (2048), right (2048);
    for (int tick = 0; tick < 30; ++tick)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            // The left channel is noise plus a sine at 0.02 radians per sample, a period of about
            // 314 samples (about 153 Hz at 48 kHz). The right channel is noise only, so mid and
            // side differ.
            left[i] = 0.3f * (random.nextFloat() * 2.0f - 1.0f) + 0.5f * (float) std::sin (0.02 * (double) i);
            right[i] = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
        }
        h.processor.moduleScopes[moduleEq].write (left.data(), right.data(), (int) left.size());
        panel.refresh();
    }

    for (auto [name, themeIndex] : { std::pair { "eqpanel-rgb.png", (int) themeRgb },
                                     std::pair { "eqpanel-vintage.png", (int) themeVintage } })
    {
        applyTheme (themeIndex);
        // The panel is refreshed again after each theme switch, before it is painted.
        panel.refresh();
        saveScreenshot (paintAt (panel, panel.getWidth(), panel.getHeight()), name);
    }

    applyTheme (themeNeon);
    panel.setSize (250, 540);
    // Band 0 is the low cut set to 60 Hz above.
    panel.selectBand (0);
    panel.refresh();
    saveScreenshot (paintAt (panel, 250, 540), "eqpanel-neon-narrow.png");
    applyTheme (themeRgb);
}

// The Filter tile of the default editor in four characters, with a settled curve
// and noise in the analyser: fltpanel-<character>-<theme>.png.
TEST (PanelScreenshots, Filter)
{
    ProcessorHarness h;
    FilterPanel panel { h.processor, h.processor.filter, h.processor.apvts };
    VelmoLookAndFeel lookAndFeel;
    panel.setLookAndFeel (&lookAndFeel);
    panel.setSize (164, tileHeight);

    auto& scope = h.processor.moduleScopes[(size_t) moduleFilter];
    // The scope is prepared before the first write into it.
    scope.prepare();
    // The same seeded noise buffer goes to both channels on every tick.
    const auto noise = signals::noise (2048, 0.3f, 7);

    struct Shot
    {
        const char* name;
        int theme;
        int mode;
        float knob;
        float reso;
    };
    for (const auto& shot : { Shot { "fltpanel-svf-lowpass-rgb.png", themeRgb, 3, -0.45f, 0.7f },
                              Shot { "fltpanel-clean-highpass-neon.png", themeNeon, 0, 0.4f, 0.3f },
                              Shot { "fltpanel-comb-vintage.png", themeVintage, 6, 0.3f, 0.5f },
                              Shot { "fltpanel-ladder-mono.png", themeMono, 2, -0.6f, 0.9f } })
    {
        applyTheme (shot.theme);
        h.set ("flt.mode", (float) shot.mode);
        h.set ("flt.knob", shot.knob);
        h.set ("flt.reso", shot.reso);

        // No block runs here: the panel draws what the settings give, as the module would.
        for (int tick = 0; tick < 30; ++tick)
        {
            scope.write (noise.data(), noise.data(), (int) noise.size());
            panel.refresh();
        }
        saveScreenshot (paintAt (panel, panel.getWidth(), panel.getHeight()), shot.name);
    }

    panel.setLookAndFeel (nullptr);
    applyTheme (themeRgb);
}

// Per theme: the Reverb tile in both views at 2x (revpanel-<theme>.png), its diagram
// at 4x for each type, midway through a cross-fade and switched off
// (revpanel-visual-<theme>.png), and the whole editor (revpanel-editor-<theme>.png).
TEST (PanelScreenshots, Reverb)
{
    // Stays in scope for the whole test, since the editor built later reads these variables at
    // start-up.
    NoStartUpVariables noStartUpVariables;
    ProcessorHarness h;
    // These settings are shared by every theme's tile and editor shots.
    h.set ("rev.type", 2.0f);
    h.set ("rev.preDelay", 30.0f);
    constexpr int tileWidth = 176;

    for (int themeIndex = 0; themeIndex < numThemes; ++themeIndex)
    {
        applyTheme (themeIndex);
        const auto themeTag = themeName (themeIndex).toLowerCase();

        {
            // The look-and-feel is declared before the panel here, so the panel is destroyed
            // first. It is still detached before saving.
            VelmoLookAndFeel lookAndFeel;
            ReverbPanel panel (h.processor.apvts);
            panel.setSize (tileWidth, tileHeight);
            panel.setLookAndFeel (&lookAndFeel);
            for (int tick = 0; tick < 12; ++tick)
                panel.refresh();

            // Two tiles side by side with a 10 px gap, at 2x: 2 * (2 * 176 + 10) = 724 by 1348
            // pixels.
            juce::Image image (juce::Image::ARGB, 2 * (2 * tileWidth + 10), 2 * tileHeight, true);
            {
                juce::Graphics g (image);
                g.fillAll (theme::background);
                g.addTransform (juce::AffineTransform::scale (2.0f));
                panel.paintEntireComponent (g, true);
                // The button's handler is called directly to switch the view. The assertion ends
                // the test if no handler is set.
                ASSERT_TRUE (panel.viewButton.onClick != nullptr);
                panel.viewButton.onClick();
                panel.refresh();
                // The origin is given in unscaled units because the 2x transform applies to it:
                // 186 units become 372 pixels.
                g.setOrigin (tileWidth + 10, 0);
                panel.paintEntireComponent (g, true);
            }
            panel.setLookAndFeel (nullptr);
            saveScreenshot (image, "revpanel-" + themeTag + ".png");
        }

        {
            struct Shot
            {
                int fromType, type, ticks;
                bool on;
            };
            // The first three shots settle on types 0, 1 and 2. The shot that stops after 4 ticks
            // shows type 0 fading into type 2. The last shot repeats type 1 with the visual
            // switched off.
            const Shot shots[] { { 0, 0, 12, true }, { 0, 1, 12, true }, { 0, 2, 12, true },
                                 { 0, 2, 4, true },  { 1, 1, 12, false } };
            constexpr int w = 150, hgt = 92, scale = 4;
            // 150 x 4 = 600 pixels wide, and 5 rows of (92 + 4) x 4 = 384 pixels, which is 1920
            // pixels high.
            juce::Image image (juce::Image::ARGB, scale * w, scale * (hgt + 4) * (int) std::size (shots), true);
            {
                juce::Graphics g (image);
                g.fillAll (theme::background);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                for (size_t i = 0; i < std::size (shots); ++i)
                {
                    // A new visual for each shot, so no fade state carries over from the previous
                    // shot.
                    ReverbVisual v (moduleAccentColour (moduleReverb));
                    v.setSize (w, hgt);
                    ReverbSettings s;
                    s.type = shots[i].fromType;
                    // Twelve updates, switched on, settle the visual on the starting type before
                    // the switch.
                    for (int tick = 0; tick < 12; ++tick)
                        v.update (s, true);
                    s.type = shots[i].type;
                    for (int tick = 0; tick < shots[i].ticks; ++tick)
                        v.update (s, shots[i].on);

                    // Restores the origin after each shot, so the row offsets don't add up.
                    juce::Graphics::ScopedSaveState saved (g);
                    g.setOrigin (0, (int) i * (hgt + 4));
                    v.paintEntireComponent (g, true);
                }
            }
            saveScreenshot (image, "revpanel-visual-" + themeTag + ".png");
        }

        // A fresh HOME, so no stored theme or size interferes.
        {
            TemporaryHome home ("velmora-screenshots");
            // The variable is set only while the editor is built, so it picks the theme at
            // start-up. Removing it straight after keeps it from reaching any later code.
            setenv ("VL_THEME", juce::String (themeIndex).toRawUTF8(), 1);
            auto editor = std::make_unique<VelmoAudioProcessorEditor> (h.processor);
            unsetenv ("VL_THEME");
            editor->setSize (1280, 864);
            for (int tick = 0; tick < 12; ++tick)
                editor->refresh();
            // The snapshot is taken at scale 1, so the PNG is 1280 by 864 pixels.
            saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f),
                            "revpanel-editor-" + themeTag + ".png");
        }
    }
    // Leaves the global theme at RGB for whatever runs next.
    applyTheme (themeRgb);
}
