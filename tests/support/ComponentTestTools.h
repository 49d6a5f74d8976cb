#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Small tools for testing components headless: synthetic mouse events delivered
// straight to a component's handlers, repaint counts, and pixel counts in a painted image.

/** A left-button mouse event on `c` at `position`, the press having been at `down`. */
inline juce::MouseEvent syntheticMouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> down,
                                             juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                             int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now,
                             clicks, position != down);
}

inline juce::MouseEvent syntheticMouseEvent (juce::Component& c, juce::Point<float> position)
{
    return syntheticMouseEvent (c, position, position);
}

/** Pixels of the image inside the area within an RGB distance (sum of channel
    differences, alpha ignored) of a colour. */
inline int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - colour.getRed()) + std::abs (c.getGreen() - colour.getGreen())
                    + std::abs (c.getBlue() - colour.getBlue())
                < tolerance)
                ++count;
        }
    return count;
}

/** Writes the image as a PNG file, replacing any earlier one and creating its folder;
    false when the file can't be opened or written. */
inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
