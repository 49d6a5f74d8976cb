#pragma once

#include "support/RepaintRecorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What a window shows of a component: the whole component painted once, then only the
    areas repainted since, as a window system redraws them. An area a component changes
    without asking for its repaint keeps the old picture, as it would on the screen; a
    resize asks for everything, and the old picture stays where the new size leaves it
    unpainted. Attaches a RepaintRecorder to the component, which must be visible. */
class ScreenImage
{
public:
    explicit ScreenImage (juce::Component& c)
        : component (c),
          recorder (RepaintRecorder::attachTo (c))
    {
        recorder.invalidateAll();
        present();
    }

    /** Redraws what has been asked for since the last call, and returns the picture. */
    const juce::Image& present()
    {
        if (image.getBounds() != component.getLocalBounds())
        {
            juce::Image resized (juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                                 juce::jmax (1, component.getHeight()), true);
            if (image.isValid())
                juce::Graphics (resized).drawImageAt (image, 0, 0);
            image = resized;
        }

        // Each area is redrawn from nothing, as a window redraws what lies behind first.
        for (const auto& area : recorder.getAreas())
        {
            image.clear (area);
            juce::Graphics g (image);
            g.reduceClipRegion (area);
            component.paintEntireComponent (g, false);
        }

        recorder.clear();
        return image;
    }

    /** The component as a full repaint would show it now. */
    juce::Image freshPaint() const
    {
        juce::Image fresh (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
        juce::Graphics g (fresh);
        component.paintEntireComponent (g, false);
        return fresh;
    }

    /** Where the screen differs from a full repaint: the count of pixels and their bounds.
        A pixel counts when a channel is more than 6 levels off: the renderer's edge
        pixels at a clipped repaint's border may differ from a whole paint by one or two. */
    struct Stale
    {
        int pixels = 0;
        juce::Rectangle<int> bounds;
    };

    Stale stale() const
    {
        const auto fresh = freshPaint();
        Stale result;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (differs (image.getPixelAt (x, y), fresh.getPixelAt (x, y)))
                {
                    ++result.pixels;
                    const juce::Rectangle<int> pixel (x, y, 1, 1);
                    result.bounds = result.bounds.isEmpty() ? pixel : result.bounds.getUnion (pixel);
                }
        return result;
    }

    int stalePixels() const { return stale().pixels; }

private:
    static bool differs (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) > 6 || std::abs (a.getGreen() - b.getGreen()) > 6
            || std::abs (a.getBlue() - b.getBlue()) > 6 || std::abs (a.getAlpha() - b.getAlpha()) > 6;
    }

    juce::Component& component;
    RepaintRecorder& recorder;
    juce::Image image;
};
