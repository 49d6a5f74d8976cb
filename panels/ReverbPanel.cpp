/*
 * Builds the reverb module's panel on the tile frame: a diagram, the type pills, a page button and
 * two pages of controls. The main page holds eight knobs, plus a pre-delay division knob that
 * takes the Pre + place while pre-delay sync is on; the advanced page holds five knobs and two
 * switches. updateView sets which children are visible from the page flag and the sync parameter,
 * layoutContent places the visible page under the header, and refresh brings the pills,
 * visibility, accents and diagram up to date from the parameter state.
 */
#include "panels/ReverbPanel.h"

#include "ui/Theme.h"
#include "engine/ParameterNames.h"

#include <algorithm>

namespace
{
// Every knob on this panel is built with this one type value.
constexpr int knobType = 1; // medium, as on the other panels

// Looked up on each call rather than stored, so a theme change gives the new colour.
juce::Colour reverbAccent()
{
    return moduleAccentColour (moduleReverb, 1.0f);
}

// A pointer that is null (an ID absent from the layout) reads as 0. The load is relaxed: each
// value is read on its own, with no ordering against the other parameters.
float readRaw (const std::atomic<float>* value)
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}
} // namespace

ReverbPanel::ReverbPanel (juce::AudioProcessorValueTreeState& state)
    : ModuleTile (moduleReverb),
      visual (reverbAccent()),
      typePills (state, "rev.type", { "PLATE", "ROOM", "HALL" }, "Reverb character - the diagram above changes with it"),
      sizeKnob (state, "rev.size", "Size", reverbAccent(), false, knobType,
                "How large the space sounds - from a closet to a hall"),
      decayKnob (state, "rev.decay", "Decay", reverbAccent(), false, knobType,
                 "How long the tail takes to die away"),
      preDelayKnob (state, "rev.preDelay", "Pre +", reverbAccent(), false, knobType,
                    "Silence before the reverb starts, in ms - added on top of this type's own natural pre-delay"),
      preDelayDivisionKnob (state, "rev.pdDiv", "Pre +", reverbAccent(), false, knobType,
                            "Pre-delay as a note division, locked to the host tempo"),
      dampingKnob (state, "rev.damping", "Damp", reverbAccent(), false, knobType,
                   "How much high end the tail loses as it decays - more damping, darker tail"),
      lowCutKnob (state, "rev.lowCut", "Lo cut", reverbAccent(), false, knobType,
                  "High-pass on the wet signal only - keeps the reverb off the bottom end"),
      highCutKnob (state, "rev.highCut", "Hi cut", reverbAccent(), false, knobType,
                   "Low-pass on the wet signal only - tames a bright tail"),
      widthKnob (state, "rev.width", "Width", reverbAccent(), false, knobType,
                 "Stereo width of the wet signal - 0% is mono, 100% is the full stereo field"),
      mixKnob (state, "rev.mix", "Mix", reverbAccent(), false, knobType,
               "How much reverb you hear - 0% is bit-exact dry"),
      modKnob (state, "rev.mod", "Mod", reverbAccent(), false, knobType,
               "Movement in the tail's pitch - keeps a long decay from ringing, as a % of the normal amount"),
      densityKnob (state, "rev.density", "Density", reverbAccent(), false, knobType,
                   "How many reflections build the tail, as a % of the normal amount - thin and grainy to thick and smooth"),
      shimmerKnob (state, "rev.shimmer", "Shimmer", reverbAccent(), false, knobType,
                   "Blends an octave-up shimmer into the tail"),
      colorKnob (state, "rev.color", "Color", reverbAccent(), true, knobType,
                 "Tone of the tail - left is a dark verb, right is a bright airy one. Not the same as Damp: Damp "
                 "changes how fast the highs die away, Color changes the tail's tone"),
      diffuseKnob (state, "rev.diffuse", "Diffuse", reverbAccent(), false, knobType,
                   "How smeared each reflection is, as a % of the normal amount - distinct echoes to a smooth wash. "
                   "Density is how MANY reflections there are; this is how blurred each one is"),
      freezeSwitch (state, "rev.freeze", "Freeze", "Holds the current tail forever, for an infinite sustained pad"),
      preSyncSwitch (state, "rev.pdSync", "Pre sync",
                     "Locks pre-delay to the host tempo as a note division, instead of free milliseconds")
{
    attachPowerButton (state, "rev.on");
    attachTrim (state, moduleTrimParamId (moduleReverb));

    addAndMakeVisible (visual);
    addAndMakeVisible (typePills);
    for (auto* knob : getMainKnobs())
        addAndMakeVisible (knob);

    // Added hidden; updateView decides which of these show.
    addChildComponent (preDelayDivisionKnob);
    for (auto* knob : getAdvancedKnobs())
        addChildComponent (knob);
    addChildComponent (freezeSwitch);
    addChildComponent (preSyncSwitch);

    // The switch flips the page, updates visibility and lays the content out again, since
    // layoutContent only places the current page's controls.
    viewButton.onClick = [this]
    {
        advanced = ! advanced;
        updateView();
        resized();
    };
    viewButton.setWantsKeyboardFocus (false); // mouse-only, as the tile's other buttons
    addAndMakeVisible (viewButton);

    // Null when the layout has no such ID; updateView then treats sync as off.
    preSyncParameter = state.getParameter ("rev.pdSync");

    // Raw values for the diagram; a missing ID gives null, which readRaw reads as 0.
    sources.type = state.getRawParameterValue ("rev.type");
    sources.size = state.getRawParameterValue ("rev.size");
    sources.decay = state.getRawParameterValue ("rev.decay");
    sources.preDelay = state.getRawParameterValue ("rev.preDelay");
    sources.damping = state.getRawParameterValue ("rev.damping");
    sources.lowCut = state.getRawParameterValue ("rev.lowCut");
    sources.highCut = state.getRawParameterValue ("rev.highCut");
    sources.width = state.getRawParameterValue ("rev.width");
    sources.mix = state.getRawParameterValue ("rev.mix");

    // Only the exact text "1" opens the advanced view; "true" or " 1" do not.
    if (juce::SystemStats::getEnvironmentVariable ("VL_ADVANCED", "0") == "1")
        advanced = true;

    // Applies the starting page and the sync state to visibility and to the button text.
    updateView();
}

ReverbPanel::~ReverbPanel() = default;

std::vector<Knob*> ReverbPanel::getMainKnobs()
{
    // The division knob is left out: it shares the Pre + place, and updateView shows it apart from
    // this list.
    return { &sizeKnob, &decayKnob, &preDelayKnob, &dampingKnob, &lowCutKnob, &highCutKnob, &widthKnob, &mixKnob };
}

std::vector<Knob*> ReverbPanel::getAdvancedKnobs()
{
    return { &modKnob, &densityKnob, &shimmerKnob, &colorKnob, &diffuseKnob };
}

std::vector<Knob*> ReverbPanel::getAllKnobs()
{
    // Every knob, hidden ones included, so the accent refresh reaches controls on the page not
    // shown.
    return { &sizeKnob, &decayKnob, &preDelayKnob, &preDelayDivisionKnob, &dampingKnob, &lowCutKnob, &highCutKnob,
             &widthKnob, &mixKnob, &modKnob, &densityKnob, &shimmerKnob, &colorKnob, &diffuseKnob };
}

std::vector<LitButton*> ReverbPanel::getSwitches()
{
    return { &freezeSwitch, &preSyncSwitch };
}

void ReverbPanel::updateView()
{
    const auto sync = preSyncParameter != nullptr && preSyncParameter->getValue() > 0.5f;
    // Packs the view into 0..3 (2 for advanced, 1 for sync); when it matches the last one applied,
    // a refresh on every tick touches no component.
    const auto state = (advanced ? 2 : 0) + (sync ? 1 : 0);
    if (state == viewState)
        return;

    viewState = state;

    for (auto* knob : getMainKnobs())
        knob->setVisible (! advanced);

    // Runs after the loop, which has just shown the pre-delay knob, so sync hides it again and the
    // division knob shows in its place; on the advanced page both stay hidden.
    if (! advanced)
        preDelayKnob.setVisible (! sync);
    preDelayDivisionKnob.setVisible (! advanced && sync);

    for (auto* knob : getAdvancedKnobs())
        knob->setVisible (advanced);
    freezeSwitch.setVisible (advanced);
    preSyncSwitch.setVisible (advanced);

    const juce::String text (advanced ? "BACK" : "ADVANCED");
    // The text is set and repainted only when it changes.
    if (viewButton.getButtonText() != text)
    {
        viewButton.setButtonText (text);
        viewButton.repaint();
    }
}

void ReverbPanel::layoutContent (juce::Rectangle<int> content)
{
    // Each strip takes what it asks for from what is left, so a low tile gives the
    // whole height to the diagram and zero-height rows to everything below it.
    const auto x = content.getX();
    // A negative width or height is treated as zero.
    const auto w = std::max (0, content.getWidth());
    auto y = content.getY();
    auto rest = std::max (0, content.getHeight());

    // Hands out up to the wanted height from the top of what is left. Example: 300 px of content
    // gives the diagram jlimit (58, 92, 60) = 60, leaving 240.
    const auto take = [&y, &rest] (int wanted)
    {
        const auto amount = std::min (rest, wanted);
        const auto top = y;
        y += amount;
        rest -= amount;
        return juce::Range<int> (top, top + amount);
    };

    // A fifth of the content height, kept between 58 and 92 px: 600 gives 92, 200 gives 58.
    const auto visualStrip = take (juce::jlimit (58, 92, rest / 5));
    visual.setBounds (x, visualStrip.getStart(), w, visualStrip.getLength());
    take (6);
    const auto pillStrip = take (20);
    typePills.setBounds (x, pillStrip.getStart(), w, pillStrip.getLength());
    take (4);
    const auto buttonStrip = take (16);
    viewButton.setBounds (x, buttonStrip.getStart(), w, buttonStrip.getLength());
    take (6);

    // layoutInGrid leaves its components alone when its area is empty: clear the
    // view's controls first so none keeps a stale place.
    const auto layOutGrid = [] (juce::Rectangle<int> area, const std::vector<juce::Component*>& items, int columns)
    {
        for (auto* c : items)
            c->setBounds (area.getX(), area.getY(), 0, 0);
        layoutInGrid (area, items, columns);
    };

    if (! advanced)
    {
        layOutGrid ({ x, y, w, rest },
                    { &sizeKnob, &decayKnob, &preDelayKnob, &dampingKnob, &lowCutKnob, &highCutKnob, &widthKnob,
                      &mixKnob },
                    2);
        // The division knob sits exactly where the pre-delay knob is, so a change of sync swaps
        // them without a new layout.
        preDelayDivisionKnob.setBounds (preDelayKnob.getBounds());
        return;
    }

    // The advanced page keeps up to 44 px at the bottom for the two 22-px switches, with a gap of
    // up to 6 px above them. Example: rest 200 gives the grid 150 px; rest 30 gives Freeze 22 px,
    // Pre sync 8 px, no gap and an empty grid.
    const auto block = std::min (rest, 44);
    const auto blockTop = y + rest - block;
    const auto freezeHeight = std::min (block, 22);
    freezeSwitch.setBounds (x, blockTop, w, freezeHeight);
    preSyncSwitch.setBounds (x, blockTop + freezeHeight, w, std::min (block - freezeHeight, 22));

    const auto gap = std::min (rest - block, 6);
    // Five knobs in three columns.
    layOutGrid ({ x, y, w, rest - block - gap }, { &modKnob, &densityKnob, &shimmerKnob, &colorKnob, &diffuseKnob }, 3);
}

ReverbSettings ReverbPanel::readVisualSettings() const
{
    ReverbSettings s;
    // The raw choice value is truncated to a whole index.
    s.type = (int) readRaw (sources.type);
    s.size = readRaw (sources.size);
    s.decay = readRaw (sources.decay);
    s.preDelay = readRaw (sources.preDelay);
    s.damping = readRaw (sources.damping);
    s.lowCut = readRaw (sources.lowCut);
    s.highCut = readRaw (sources.highCut);
    s.width = readRaw (sources.width);
    s.mix = readRaw (sources.mix);
    return s;
}

void ReverbPanel::refresh()
{
    // The order is the pills, then visibility, then accents; the diagram comes last and is given
    // the module's on state (false while the power switch is unbound).
    typePills.refresh();
    updateView();
    refreshAccent (getAllKnobs(), getSwitches());

    const auto accent = reverbAccent();
    // The diagram's accent is set and repainted only when the theme colour has changed.
    if (accent != visual.getAccent())
    {
        visual.setAccent (accent);
        visual.repaint();
    }

    visual.update (readVisualSettings(), isModuleOn());
}
