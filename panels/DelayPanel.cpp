/*
 * Builds the delay module's tile: ten knobs and two switches bound to the dly.* parameters, plus
 * the tile's power button and trim. The time and division knobs share one place, and refresh()
 * shows whichever one the sync parameter selects. layoutContent puts mix at the bottom, the two
 * switches above it, and the other eight knobs in a two-column grid above those.
 */
#include "panels/DelayPanel.h"

#include "ui/Theme.h"
#include "engine/ParameterNames.h"

namespace
{
juce::Colour delayFill()
{
    // Every control on this tile gets the delay module's accent colour at full alpha.
    return moduleAccentColour (moduleDelay, 1.0f);
}
} // namespace

DelayPanel::DelayPanel (juce::AudioProcessorValueTreeState& state)
    : ModuleTile (moduleDelay),
      timeKnob (state, "dly.time", "Time", delayFill(), false, 1,
                "Delay time in milliseconds - free-running, unsynced"),
      divisionKnob (state, "dly.division", "Div", delayFill(), false, 1,
                    "Delay time as a note division, locked to the host tempo"),
      feedbackKnob (state, "dly.feedback", "Fdbk", delayFill(), false, 1,
                    "How much of each repeat feeds back into the next - higher means more repeats"),
      duckKnob (state, "dly.duck", "Duck", delayFill(), false, 1,
                "Ducks the repeats under the dry signal, so they get out of the way of what's playing"),
      widthKnob (state, "dly.width", "Width", delayFill(), false, 1,
                 "Stereo width of the repeats - 0% is mono, 100% is the input's own width"),
      offsetKnob (state, "dly.offset", "Offset", delayFill(), true, 1,
                  "Left/right timing offset between repeats, in ms - bipolar, 0 is centred"),
      diffuseKnob (state, "dly.diffusion", "Diffuse", delayFill(), false, 1,
                   "Smears the repeats into a soft blur instead of distinct echoes"),
      lowCutKnob (state, "dly.lowCut", "Lo cut", delayFill(), false, 1,
                  "High-pass on the repeats only - keeps the dry signal's low end clean"),
      highCutKnob (state, "dly.highCut", "Hi cut", delayFill(), false, 1,
                   "Low-pass on the repeats only - the classic dark-tape-echo roll-off"),
      mixKnob (state, "dly.mix", "Mix", delayFill(), false, 0, "How much delay you hear - 0% is bit-exact dry"),
      syncSwitch (state, "dly.sync", "Sync",
                  "Locks delay time to the host tempo as a note division, instead of free milliseconds"),
      pingPongSwitch (state, "dly.pingPong", "Ping-pong",
                      "Repeats alternate left and right instead of both sides together")
{
    attachPowerButton (state, "dly.on");
    attachTrim (state, moduleTrimParamId (moduleDelay));

    for (auto* knob : accentKnobs())
        addAndMakeVisible (knob);
    addAndMakeVisible (syncSwitch);
    addAndMakeVisible (pingPongSwitch);

    // Looked up once so that refresh can poll it cheaply; if the lookup returns null, sync counts
    // as off.
    syncParameter = state.getParameter ("dly.sync");
    refresh();
}

DelayPanel::~DelayPanel() = default;

std::vector<Knob*> DelayPanel::accentKnobs()
{
    return { &timeKnob, &divisionKnob, &feedbackKnob, &duckKnob, &widthKnob,
             &offsetKnob, &diffuseKnob, &lowCutKnob, &highCutKnob, &mixKnob };
}

std::vector<LitButton*> DelayPanel::accentSwitches()
{
    return { &syncSwitch, &pingPongSwitch };
}

void DelayPanel::refresh()
{
    // getValue is normalised to 0..1, so anything above 0.5 counts as on.
    const auto sync = syncParameter != nullptr && syncParameter->getValue() > 0.5f ? 1 : 0;
    // Returning when nothing changed keeps repeated polling from touching visibility.
    if (sync == shownSync)
        return;

    shownSync = sync;
    timeKnob.setVisible (sync == 0);
    divisionKnob.setVisible (sync == 1);
}

void DelayPanel::layoutContent (juce::Rectangle<int> content)
{
    // While the tile is still 0 x 0 (the constructor binding the trim) every control
    // gets the empty area; the real layout follows with the first size.
    const auto x = content.getX();
    const auto w = std::max (0, content.getWidth());
    const auto top = content.getY();
    auto rest = std::max (0, content.getHeight());
    auto bottom = top + rest;

    // Mix gets a quarter of the height, kept within 114..130 px but never more than what is left:
    // a height of 600 gives 130, and a height of 80 gives 80.
    const auto mixHeight = std::min (rest, juce::jlimit (114, 130, rest / 4));
    bottom -= mixHeight;
    rest -= mixHeight;
    mixKnob.setBounds (x, bottom, w, mixHeight);

    // Each step takes no more than what remains, so rest never goes below zero on a small tile.
    auto gap = std::min (rest, 4);
    bottom -= gap;
    rest -= gap;

    // A 44 px strip holds two 22 px switch rows; with less room, sync gets up to 22 px and
    // ping-pong gets the rest.
    const auto strip = std::min (rest, 44);
    bottom -= strip;
    rest -= strip;
    const auto syncHeight = std::min (strip, 22);
    syncSwitch.setBounds (x, bottom, w, syncHeight);
    pingPongSwitch.setBounds (x, bottom + syncHeight, w, std::min (strip - syncHeight, 22));

    // This gap is not taken from bottom because the grid is placed from the top.
    gap = std::min (rest, 4);
    rest -= gap;

    // divisionKnob is left out of the grid because it takes timeKnob's cell below.
    const std::vector<juce::Component*> grid { &timeKnob, &feedbackKnob, &duckKnob, &widthKnob,
                                               &offsetKnob, &diffuseKnob, &lowCutKnob, &highCutKnob };
    if (w > 0 && rest > 0)
    {
        layoutInGrid ({ x, top, w, rest }, grid, 2);
    }
    else
    {
        // layoutInGrid leaves its components where they were when it has no room.
        for (auto* c : grid)
            c->setBounds ({});
    }

    // Division sits exactly over time, which works only because refresh keeps one of the two
    // hidden.
    divisionKnob.setBounds (timeKnob.getBounds());
}
