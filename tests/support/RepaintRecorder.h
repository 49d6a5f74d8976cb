#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Records every area a component asks to have repainted, without a window: it sits
    in the component's cached-image slot, where JUCE reports each repaint request
    (its own and those its children pass up). The component owns it; attach once and
    keep the returned reference while the component lives. The component must be
    visible, as JUCE drops repaints of hidden components. Painting is unchanged. */
class RepaintRecorder final : public juce::CachedComponentImage
{
public:
    static RepaintRecorder& attachTo (juce::Component& component)
    {
        auto* recorder = new RepaintRecorder (component);
        component.setCachedComponentImage (recorder);
        recorder->clear();
        return *recorder;
    }

    void clear()
    {
        areas.clear();
        requests = 0;
    }

    /** Repaint requests since the last clear. */
    int count() const noexcept { return requests; }
    bool nothingRequested() const { return areas.isEmpty(); }

    /** The areas asked for since the last clear. */
    const juce::RectangleList<int>& getAreas() const noexcept { return areas; }

    /** Every pixel of `area` has been asked for since the last clear. */
    bool covers (juce::Rectangle<int> area) const { return areas.containsRectangle (area); }

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        ++requests;
        return true;
    }
    void releaseResources() override {}

private:
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
    int requests = 0;
};
