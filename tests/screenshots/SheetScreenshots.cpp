#include "screenshots/Screenshots.h"
#include "support/SampleSheets.h"
#include "ui/Theme.h"
#include "ui/VelmoLookAndFeel.h"
#include "editor/MacroBar.h"
#include "engine/ParameterNames.h"
#include "engine/VelmoAudioProcessor.h"

#include <gtest/gtest.h>

#include <utility>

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

// The ENERGY macro's map panel with two EQ frequencies mapped by +300 Hz and by
// -19.98 kHz (the widest amount text), in all four themes at 2x, and in RGB with an
// amount's text open for typing: mappanel-<theme>.png and mappanel-typing.png.
TEST (SheetScreenshots, MapPanel)
{
    VelmoAudioProcessor processor;
    VelmoLookAndFeel lookAndFeel;
    for (const auto& [band, amount] : { std::pair { 1, 300.0f }, std::pair { 2, -19980.0f } })
    {
        processor.addMacroMapping (0, eqBandFreqId (band));
        processor.setMacroMappingAmount (0, processor.getNumMacroMappings (0) - 1, amount);
    }

    for (int t = 0; t < numThemes; ++t)
    {
        applyTheme (t);
        lookAndFeel.applyPalette();

        MacroBar::MapPanel panel (processor, 0);
        panel.setLookAndFeel (&lookAndFeel);
        saveScreenshot (paintScaled (panel, 2.0f), "mappanel-" + themeName (t).toLowerCase() + ".png");

        if (t == themeRgb)
        {
            auto& amount = panel.rows[panel.rows.size() - 2]->amountSlider;
            amount.showTextBox();
            if (auto* editor = amount.getTextBox()->getCurrentTextEditor())
                editor->setText ("1k", false);
            saveScreenshot (paintScaled (panel, 2.0f), "mappanel-typing.png");
        }
        panel.setLookAndFeel (nullptr);
    }
    applyTheme (themeRgb);
}
