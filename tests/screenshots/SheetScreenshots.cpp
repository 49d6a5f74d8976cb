#include "screenshots/Screenshots.h"
#include "support/SampleSheets.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

// Every control of the editor on one tile, at 2x: controls-<theme>.png.
TEST (SheetScreenshots, Controls)
{
    VelmoAudioProcessor processor;
    VelmoLookAndFeel lookAndFeel;
    ControlSheet::stage (processor);

    for (int t = 0; t < numThemes; ++t)
    {
        applyTheme (t);
        lookAndFeel.applyPalette();

        ControlSheet sheet (processor);
        sheet.setLookAndFeel (&lookAndFeel);
        sheet.settle();
        saveScreenshot (paintScaled (sheet, 2.0f), "controls-" + themeName (t).toLowerCase() + ".png");
        sheet.setLookAndFeel (nullptr);
    }
    applyTheme (themeRgb);
}

// The standard widgets in all four themes, one row each at 2x, and a 3x close-up of
// their knobs: theme-sample-sheet.png and theme-knobs-close-up.png.
TEST (SheetScreenshots, WidgetSamples)
{
    VelmoLookAndFeel lookAndFeel;
    WidgetSampleRow row;
    row.setLookAndFeel (&lookAndFeel);

    const auto scale = 2.0f;
    juce::Image sheet (juce::Image::ARGB, juce::roundToInt ((float) row.getWidth() * scale),
                       juce::roundToInt ((float) row.getHeight() * scale * numThemes), true);

    const auto knobArea = juce::Rectangle<int> (20, 45, 320, 100);
    const auto zoom = 3.0f;
    juce::Image closeUp (juce::Image::ARGB, juce::roundToInt ((float) knobArea.getWidth() * zoom),
                         juce::roundToInt ((float) knobArea.getHeight() * zoom * numThemes), true);

    for (int t = 0; t < numThemes; ++t)
    {
        applyTheme (t);
        lookAndFeel.applyPalette();
        row.applyAccents();

        juce::Graphics g (sheet);
        g.drawImageAt (row.createComponentSnapshot (row.getLocalBounds(), true, scale), 0,
                       juce::roundToInt ((float) (t * row.getHeight()) * scale));

        juce::Graphics z (closeUp);
        z.drawImageAt (row.createComponentSnapshot (knobArea, true, zoom), 0,
                       juce::roundToInt ((float) (t * knobArea.getHeight()) * zoom));
    }
    row.setLookAndFeel (nullptr);
    applyTheme (themeRgb);

    saveScreenshot (sheet, "theme-sample-sheet.png");
    saveScreenshot (closeUp, "theme-knobs-close-up.png");
}
