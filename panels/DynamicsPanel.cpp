/*
 * Drives the Dynamics tile's view: which knobs, switches and labels show follows the mode, stage,
 * auto-release and selected band, and the scope and band strip are fed from the module's lock-free
 * readout. The constructor builds the per-band Up/Down knobs, adds every child and runs
 * updateModeView once. Each editor tick, refresh runs updateModeView, re-applies the accent and
 * then calls feedDisplays. updateModeView records what it showed in the shown* fields, and
 * layoutContent lays out from those fields rather than reading the parameters again. The two must
 * therefore stay in step.
 */
#include "panels/DynamicsPanel.h"

#include "ui/Theme.h"
#include "engine/ParameterNames.h"
#include "modules/DynamicsModule.h"

#include <algorithm>
#include <cmath>

namespace
{
// Mode numbers as the rounded "dyn.mode" value; getModeKnobs switches on them.
constexpr int modeDrum = 0;
constexpr int modeGlue = 1;
constexpr int modeVox = 2;
constexpr int modeMulti = 3;
// Stage 1 is the clipper; any other rounded stage value lays out the limiter knobs.
constexpr int stageClip = 1;

// Quiet ticks after which the displays stop repainting: a little more than the
// 220 columns take to scroll the last movement out of the scope.
constexpr int idleTickLimit = 224;
// Lowest level the scope is fed; silence and tiny peaks are clamped here so log10 never reaches
// minus infinity.
constexpr float levelFloorDb = -60.0f;

// Indexed 0..2 as low, mid, high, matching upKnobs/downKnobs and the band strip's band numbers.
const char* const upIds[3] { "dyn.mbUpLow", "dyn.mbUpMid", "dyn.mbUpHigh" };
const char* const downIds[3] { "dyn.mbDnLow", "dyn.mbDnMid", "dyn.mbDnHigh" };

const char* const thresholdTip = "Level that starts gain reduction";
const char* const peakReductionTip = "How hard the LA-2A's peak reduction works - its own law, no ratio to set";
const char* const makeupTip = "Output gain to give back what compression took away";
const char* const voxGainTip = "The LA-2A's own output GAIN knob";

// Taken at full alpha each time it is called, so a theme change shows on the next tick.
juce::Colour accent()
{
    return moduleAccentColour (moduleDynamics, 1.0f);
}

// The parameter's own value in its units, rounded; the fallback when missing.
int roundedValue (const juce::RangedAudioParameter* parameter, int fallback)
{
    // A missing parameter gives the caller's fallback: GLUE for the mode, LIMIT for the stage.
    if (parameter == nullptr)
        return fallback;

    // The normalised value is clamped first, then mapped to the parameter's own range and rounded.
    // On a 0..3 choice, 0.66 maps to about 1.98 and gives 1 (GLUE).
    return juce::roundToInt (parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue())));
}

// Guards against NaN or infinity in values read from the audio thread.
float finiteOr (float value, float fallback)
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

//==============================================================================
DynamicsPanel::DynamicsPanel (VelmoAudioProcessor& processor, DynamicsModule& dynamicsModule,
                              juce::AudioProcessorValueTreeState& state)
    : ModuleTile (moduleDynamics),
      dynamics (dynamicsModule),
      activity (processor, moduleDynamics),
      modePills (state, "dyn.mode", { "DRUM", "GLUE", "VOX", "MULTI" },
                 "Compressor character - dbx / SSL bus / LA-2A / OTT-style multiband"),
      stagePills (state, "dyn.stage", { "LIMIT", "CLIP" }, "What catches the peaks. One of them is always in the path"),
      thresholdKnob (state, "dyn.threshold", "Thresh", accent(), false, 1, thresholdTip),
      ratioKnob (state, "dyn.ratio", "Ratio", accent(), false, 1,
                 "How hard it compresses above threshold - 4:1 means 4 dB in becomes 1 dB out"),
      glueRatioKnob (state, "dyn.glueRatio", "Ratio", accent(), false, 1,
                     "The SSL bus ratio - 2:1, 4:1 or 10:1, the same three positions the hardware has"),
      depthKnob (state, "dyn.depth", "Depth", accent(), false, 1,
                 "How hard MULTI's three bands work - the one knob OTT-style multiband is really about"),
      attackKnob (state, "dyn.attack", "Attack", accent(), false, 1,
                  "How fast gain reduction kicks in once threshold is crossed, in ms"),
      releaseKnob (state, "dyn.release", "Rel", accent(), false, 1,
                   "How fast gain reduction lets go once level drops back under threshold, in ms"),
      kneeKnob (state, "dyn.knee", "Knee", accent(), false, 1,
                "How gradually compression ramps in around threshold - soft knee eases in, hard knee snaps"),
      makeupKnob (state, "dyn.makeup", "Makeup", accent(), true, 1, makeupTip),
      mixKnob (state, "dyn.mix", "Mix", accent(), false, 1,
               "Parallel blend of compressed and dry - less than 100% is New York-style parallel compression"),
      stageInputKnob (state, "dyn.stageInput", "Input", accent(), false, 1,
                      "Drive into the limiter or clipper stage, in dB - the lever that decides how hard it works"),
      ceilingKnob (state, "dyn.ceiling", "Ceil", accent(), false, 1,
                   "The output ceiling in dBFS - nothing leaves this module above it"),
      clipSoftKnob (state, "dyn.clipSoft", "Soft", accent(), false, 1,
                    "How rounded the clipper's knee is - 0 is a hard digital clip, higher softens it into saturation"),
      limReleaseKnob (state, "dyn.limRelease", "Rel", accent(), false, 1,
                      "How fast the limiter's gain reduction recovers after a peak, in ms"),
      lowSplitKnob (state, "dyn.mbLowHz", "X-Lo", accent(), false, 1, "MULTI's low/mid crossover frequency, in Hz"),
      highSplitKnob (state, "dyn.mbHighHz", "X-Hi", accent(), false, 1, "MULTI's mid/high crossover frequency, in Hz"),
      autoGainSwitch (state, "dyn.autoGain", "Auto gain",
                      "Compensates output level automatically as threshold and ratio change"),
      autoReleaseSwitch (state, "dyn.autoRelease", "Auto rel",
                         "The SSL bus compressor's own program-dependent release - off hands release to the knob")
{
    // Binds the tile's power button and trim to this module's parameters.
    attachPowerButton (state, "dyn.on");
    attachTrim (state, moduleTrimParamId (moduleDynamics));

    // The Up/Down knobs are made here rather than in the init list because they sit behind
    // unique_ptr arrays; getAllKnobs dereferences them, so this loop must run first.
    for (size_t b = 0; b < 3; ++b)
    {
        upKnobs[b] = std::make_unique<Knob> (state, upIds[b], "Up", accent(), false, 1,
                                             "How hard this band lifts on the way up - OTT-style upward expansion");
        downKnobs[b] = std::make_unique<Knob> (state, downIds[b], "Down", accent(), false, 1,
                                               "How hard this band pulls down on the way in - OTT-style downward compression");
    }

    addAndMakeVisible (modePills);
    addAndMakeVisible (stagePills);
    // Every knob is made visible here; updateModeView below hides the ones the current mode does
    // not use.
    for (auto* knob : getAllKnobs())
        addAndMakeVisible (knob);
    addAndMakeVisible (autoGainSwitch);
    addAndMakeVisible (autoReleaseSwitch);
    addAndMakeVisible (scope);
    // Added hidden; layoutContent shows it only in MULTI.
    addChildComponent (bandStrip);

    // The band number is read back from the strip itself.
    bandStrip.onBandSelected = [this] (int) { updateModeView(); };

    // Looked up once and kept as raw pointers; a missing id leaves null, which roundedValue and
    // the autoRelease check handle.
    modeParameter = state.getParameter ("dyn.mode");
    stageParameter = state.getParameter ("dyn.stage");
    autoReleaseParameter = state.getParameter ("dyn.autoRelease");

    // shownMode starts at -1, so this first call always passes the change check and sets the
    // initial visibility.
    updateModeView();
}

DynamicsPanel::~DynamicsPanel()
{
    // Clears the callback so the strip, destroyed after this body, cannot call updateModeView on a
    // panel being torn down.
    bandStrip.onBandSelected = nullptr;
}

std::vector<Knob*> DynamicsPanel::getAllKnobs()
{
    // Pointers into members and into the unique_ptr arrays; valid only after the constructor's
    // band loop.
    return { &thresholdKnob, &ratioKnob, &glueRatioKnob, &depthKnob, &attackKnob,
             &releaseKnob, &kneeKnob, &makeupKnob, &mixKnob, &stageInputKnob,
             &ceilingKnob, &clipSoftKnob, &limReleaseKnob, &lowSplitKnob, &highSplitKnob,
             upKnobs[0].get(), downKnobs[0].get(), upKnobs[1].get(), downKnobs[1].get(),
             upKnobs[2].get(), downKnobs[2].get() };
}

std::vector<Knob*> DynamicsPanel::getModeKnobs (int mode, bool autoRelease)
{
    switch (mode)
    {
        case modeDrum:
            // Seven knobs, so layoutContent gives DRUM three columns.
            return { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &kneeKnob, &makeupKnob, &mixKnob };

        case modeGlue:
            // With auto release on, the Release knob is left out, because release is then not set
            // by the knob.
            if (autoRelease)
                return { &thresholdKnob, &glueRatioKnob, &attackKnob, &makeupKnob, &mixKnob };
            return { &thresholdKnob, &glueRatioKnob, &attackKnob, &releaseKnob, &makeupKnob, &mixKnob };

        case modeMulti:
        {
            // The selected band is clamped to 0..2 so an out-of-range strip value still indexes
            // the arrays.
            const auto band = (size_t) juce::jlimit (0, 2, bandStrip.getSelectedBand());
            return { &depthKnob, &attackKnob, &releaseKnob, &lowSplitKnob, &highSplitKnob,
                     &makeupKnob, upKnobs[band].get(), downKnobs[band].get(), &mixKnob };
        }

        default:
            // VOX and any unknown mode value: Thresh, Makeup and Mix only. updateModeView relabels
            // Thresh and Makeup for VOX.
            return { &thresholdKnob, &makeupKnob, &mixKnob };
    }
}

std::vector<Knob*> DynamicsPanel::getStageKnobs (int stage)
{
    // Input and Ceil are shared by both stages; only the third knob differs.
    if (stage == stageClip)
        return { &stageInputKnob, &ceilingKnob, &clipSoftKnob };
    return { &stageInputKnob, &ceilingKnob, &limReleaseKnob };
}

//==============================================================================
void DynamicsPanel::updateModeView()
{
    // A missing mode parameter shows GLUE and a missing stage parameter shows LIMIT.
    const auto mode = roundedValue (modeParameter, modeGlue);
    const auto stage = roundedValue (stageParameter, 0);
    // The switch counts as on above half its normalised range; a missing parameter reads as off.
    const auto autoRelease = autoReleaseParameter != nullptr && autoReleaseParameter->getValue() > 0.5f;
    const auto band = bandStrip.getSelectedBand();

    // Called every 16 ms tick, so it returns early unless one of the four inputs moved; this
    // avoids re-laying out the tile on every tick.
    if (mode == shownMode && stage == shownStage && autoRelease == shownAutoRelease && band == shownBand)
        return;

    shownMode = mode;
    shownStage = stage;
    shownAutoRelease = autoRelease;
    shownBand = band;

    // A knob shows if either list holds it. Input, Ceil and Mix can only come from one list, but
    // Makeup and Attack may be in the mode list alone.
    const auto modeKnobs = getModeKnobs (mode, autoRelease);
    const auto stageKnobs = getStageKnobs (stage);
    for (auto* knob : getAllKnobs())
    {
        const auto shown = std::find (modeKnobs.begin(), modeKnobs.end(), knob) != modeKnobs.end()
                           || std::find (stageKnobs.begin(), stageKnobs.end(), knob) != stageKnobs.end();
        knob->setVisible (shown);
    }

    // Auto rel only has meaning in GLUE, whose Release knob it replaces.
    autoReleaseSwitch.setVisible (mode == modeGlue);

    const auto vox = mode == modeVox;
    // VOX reuses the threshold and makeup parameters under different names and tooltips, so no
    // extra knobs are needed.
    thresholdKnob.setLabel (vox ? "Peak red" : "Thresh");
    thresholdKnob.setTooltip (vox ? peakReductionTip : thresholdTip);
    makeupKnob.setLabel (vox ? "Gain" : "Makeup");
    makeupKnob.setTooltip (vox ? voxGainTip : makeupTip);

    // Re-runs the layout, because the grid shape depends on how many mode knobs now show.
    resized();
}

void DynamicsPanel::refresh()
{
    // The pill selectors pick up parameter changes made elsewhere, such as host automation or
    // presets, before the view check reads the same parameters.
    modePills.refresh();
    stagePills.refresh();

    updateModeView();

    // Accent colours are re-applied every tick to the fixed knobs and both switches; the band
    // knobs follow in their own calls.
    refreshAccent ({ &thresholdKnob, &ratioKnob, &glueRatioKnob, &depthKnob, &attackKnob, &releaseKnob, &kneeKnob,
                     &makeupKnob, &mixKnob, &stageInputKnob, &ceilingKnob, &clipSoftKnob, &limReleaseKnob,
                     &lowSplitKnob, &highSplitKnob },
                   { &autoGainSwitch, &autoReleaseSwitch });
    for (size_t b = 0; b < 3; ++b)
        refreshAccent ({ upKnobs[b].get(), downKnobs[b].get() }, {});

    // Runs last so the scope sees the mode that updateModeView just settled, through shownMode.
    feedDisplays();
}

void DynamicsPanel::feedDisplays()
{
    // activity.update reports whether the readout is current. When it is not, the scope is fed
    // zero reduction at the floor level instead of stale values.
    const auto on = activity.update (isModuleOn()); // a module that does not run reduces nothing
    const auto& readout = dynamics.readout;

    // A non-finite readout value (a torn or broken block) is drawn as the floor.
    auto gr = 0.0f;
    auto level = levelFloorDb;
    // Example: a peak of 0.5 gives 20*log10(0.5) ≈ -6.0 dB. A peak of 0.0005 gives about -66 dB,
    // which is clamped to -60.
    if (on)
    {
        gr = finiteOr (readout.gainReductionDb.load (std::memory_order_relaxed), 0.0f);
        const auto peak = readout.outputPeak.load (std::memory_order_relaxed);
        if (std::isfinite (peak) && peak > 0.0f)
            level = std::max (20.0f * std::log10 (peak), levelFloorDb);
    }

    // The trace and selection colours are set on every tick so they follow a theme change.
    scope.setTraceColour (accent());
    bandStrip.setSelectionColour (accent());

    // Stage activity is drawn only while the module is running.
    const auto active = on && readout.stageActive.load (std::memory_order_relaxed);
    scope.pushColumn (level, gr, active);

    // Uses shownMode, not the parameter, so the band strip is fed only while it is actually laid
    // out and visible.
    const auto multi = shownMode == modeMulti;
    auto movement = 0.0f;
    if (multi)
    {
        const auto bandValue = [&] (int b)
        {
            // Each band's gain reads zero when the module is off, or when the readout value is not
            // finite.
            return on ? finiteOr (readout.bandGainDb[b].load (std::memory_order_relaxed), 0.0f) : 0.0f;
        };
        bandStrip.setBandValues (bandValue (0), bandValue (1), bandValue (2));
        movement = on ? finiteOr (readout.maxBandGainDb.load (std::memory_order_relaxed), 0.0f) : 0.0f;
    }

    // A quiet tick that changes what the scope shows (its label follows the mode) is
    // not idle: it is drawn, and the count starts again.
    const auto readoutChanged = multi ? scope.setReadout (movement, true) : scope.setReadout (-gr, false);
    // The -59 dB threshold sits just above the -60 floor, so silence counts as quiet. Zero
    // reduction and band movement under 0.05 dB do too, unless setReadout reported a change.
    const auto quiet = level <= -59.0f && gr < 0.05f && std::abs (movement) < 0.05f && ! readoutChanged;
    // After 224 consecutive quiet ticks (about 3.6 s at 16 ms) the function returns before
    // repainting. pushColumn has already run, so the history stays current.
    if (quiet)
    {
        // The history keeps being written; only the repaints stop.
        if (++idleTicks > idleTickLimit)
            return;
    }
    else
    {
        // Any non-quiet tick restarts the count, and repaints resume at once.
        idleTicks = 0;
    }

    // The strip is repainted only in MULTI, the only mode where it is shown.
    scope.requestRepaint();
    if (multi)
        bandStrip.repaint();
}

//==============================================================================
void DynamicsPanel::layoutContent (juce::Rectangle<int> content)
{
    // Before the first updateModeView the shown values are -1; clamping them to 0 lays out as DRUM
    // with LIMIT.
    const auto m = std::max (0, shownMode);
    const auto s = std::max (0, shownStage);
    const auto glue = m == modeGlue;
    auto rest = content;

    // The scope takes a seventh of the height, kept between 44 and 64 px; for example, 420 px
    // gives 60. The min guards a tile shorter than that.
    const auto scopeHeight = std::min (rest.getHeight(), juce::jlimit (44, 64, content.getHeight() / 7));
    scope.setBounds (rest.removeFromTop (scopeHeight));
    rest.removeFromTop (std::min (rest.getHeight(), 4));

    // Every removeFromTop/removeFromBottom is capped by what remains, so a tiny tile gives empty
    // bounds rather than negative sizes.
    bandStrip.setVisible (m == modeMulti);
    if (m == modeMulti)
    {
        bandStrip.setBounds (rest.removeFromTop (std::min (rest.getHeight(), 36)));
        rest.removeFromTop (std::min (rest.getHeight(), 4));
    }

    modePills.setBounds (rest.removeFromTop (std::min (rest.getHeight(), 22)));
    rest.removeFromTop (std::min (rest.getHeight(), 6));

    // GLUE reserves two 22 px rows (Auto gain and Auto rel); other modes reserve one.
    auto switches = rest.removeFromBottom (std::min (rest.getHeight(), glue ? 44 : 22));
    autoGainSwitch.setBounds (switches.removeFromTop (std::min (switches.getHeight(), 22)));
    if (glue)
        autoReleaseSwitch.setBounds (switches.removeFromTop (std::min (switches.getHeight(), 22)));
    rest.removeFromBottom (std::min (rest.getHeight(), 4));

    const auto stageKnobs = getStageKnobs (s);
    // Rounds up to whole rows of three: three stage knobs give one row of 76 px.
    const auto stageRows = ((int) stageKnobs.size() + 2) / 3;
    layoutInGrid (rest.removeFromBottom (std::min (rest.getHeight(), stageRows * 76)),
                  { stageKnobs.begin(), stageKnobs.end() }, 3);
    rest.removeFromBottom (std::min (rest.getHeight(), 4));

    stagePills.setBounds (rest.removeFromBottom (std::min (rest.getHeight(), 22)));
    rest.removeFromBottom (std::min (rest.getHeight(), 4));

    // Uses shownAutoRelease, so the grid lays out exactly the knob set that updateModeView made
    // visible.
    const auto modeKnobs = getModeKnobs (m, shownAutoRelease);
    // Seven or more knobs (DRUM 7, MULTI 9) use three columns; GLUE's 5 or 6 and VOX's 3 use two.
    layoutInGrid (rest, { modeKnobs.begin(), modeKnobs.end() }, modeKnobs.size() >= 7 ? 3 : 2);

    // Ratio and glue Ratio are never shown together: whichever is hidden sits where
    // the shown one is, so a mode change never reveals a stale place.
    if (m == modeDrum)
        glueRatioKnob.setBounds (ratioKnob.getBounds());
    else
        ratioKnob.setBounds (glueRatioKnob.getBounds());
}
