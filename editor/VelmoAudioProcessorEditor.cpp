#include "editor/VelmoAudioProcessorEditor.h"

#include "ui/DrawingHelpers.h"
#include "ui/Theme.h"
#include "engine/SettingsOptions.h"
#include "engine/VelmoAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{
constexpr int headerHeight = 46;
constexpr int titleWidth = 106;
constexpr int utilityHeight = 68;
constexpr int macroHeight = 64;
constexpr int edgeInset = 6;
constexpr int meterWidth = 24;
constexpr int meterGap = 6;
constexpr int moduleGap = 6;
constexpr int routeMaxWidth = 380;
constexpr int routeHeight = 24;
constexpr int headerKnobSize = 34;

constexpr int minWidth = 1000, minHeight = 744;
constexpr int maxWidth = 3200, maxHeight = 2000;
constexpr int timerIntervalMs = 16;

// Share of the module area per ModuleIndex (sum 100).
constexpr int moduleWeights[6] { 16, 21, 14, 20, 14, 15 };

// Module peak level under which a module shows no heat (about -3 dBFS).
constexpr float heatThreshold = 0.708f;

// A w x h rectangle centred in the slot; halving truncates toward zero.
juce::Rectangle<int> centredIn (juce::Rectangle<int> slot, int w, int h)
{
    return { slot.getX() + (slot.getWidth() - w) / 2, slot.getY() + (slot.getHeight() - h) / 2, w, h };
}

juce::String environmentText (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

juce::Colour dimTextColour()
{
    return theme::currentTheme == themeVintage ? theme::vintageDimText : theme::textDim;
}

// The editor's keyboard traversal: nothing inside it is offered the focus. JUCE asks
// it which child should take the focus when a click lands on a component that takes
// none (the answer would be the first button nearby, unseen), and where Tab goes
// next (another control, or a button of the host's own window around the editor).
// The focus stays on the editor instead, which uses no key.
class EditorKeyboardTraverser : public juce::ComponentTraverser
{
public:
    explicit EditorKeyboardTraverser (juce::Component& editorToKeep) : editor (editorToKeep) {}

    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    juce::Component* getNextComponent (juce::Component*) override { return &editor; }
    juce::Component* getPreviousComponent (juce::Component*) override { return &editor; }
    std::vector<juce::Component*> getAllComponents (juce::Component*) override { return {}; }

private:
    juce::Component& editor;
};
} // namespace

//==============================================================================
VelmoAudioProcessorEditor::VelmoAudioProcessorEditor (VelmoAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      presetManager (p),
      utilityBar (p, p.apvts),
      saturationPanel (p.apvts),
      eqPanel (p, p.apvts),
      filterPanel (p, p.filter, p.apvts),
      dynamicsPanel (p, p.dynamics, p.apvts),
      delayPanel (p.apvts),
      reverbPanel (p.apvts),
      inMeter (&p.inputMeter, "IN"),
      outMeter (&p.outputMeter, "OUT")
{
    audioProcessor.editorOpened(); // the processor writes its scopes and peak levels while an editor is open
    // Screen scale; setGlobalScaleFactor does nothing when the scale is already this.
    if (const auto scaleText = environmentText ("TOVRIN_UI_SCALE"); scaleText.isNotEmpty())
        juce::Desktop::getInstance().setGlobalScaleFactor (scaleFromText (scaleText));

    // The remembered theme, then the environment's, which wins.
    {
        juce::PropertiesFile settings (getSettingsFileOptions());
        const auto stored = settings.getIntValue (settingsThemeKey, -1);
        if (stored >= 0 && stored < numThemes)
            applyTheme (stored);
    }

    if (const auto themeText = environmentText ("VL_THEME"); themeText.isNotEmpty())
        applyTheme (std::atoi (themeText.toRawUTF8()));

    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);
    lookAndFeel.applyPalette();

    for (int m = 0; m < numModules; ++m)
        addAndMakeVisible (getPanel (m));

    addAndMakeVisible (utilityBar);
    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    gearButton.onClick = [this] { showSettingsMenu(); };
    gearButton.setTooltip ("Settings");
    addAndMakeVisible (gearButton);

    routeBar.setOrder (audioProcessor.getModuleOrder());
    connectRouteBar (routeBar, audioProcessor);
    routeBar.setTooltip ("Signal flow - drag a chip to reorder; S (or alt-click) solos a module; "
                         "the red dot means that module's output is running hot");
    addAndMakeVisible (routeBar);
    addAndMakeVisible (macroBar);

    presetsButton.onClick = [this] { showPresetsMenu(); };
    updatePresetsTooltip();
    addAndMakeVisible (presetsButton);

    configureHeaderKnob (inKnob, true, "Input trim into the whole chain");
    configureHeaderKnob (outKnob, true, "Output trim out of the whole chain");
    configureHeaderKnob (mixKnob, false, "Master wet/dry for the whole plug-in - 0 % is a bit-exact dry path");
    inAttachment = makeSliderAttachment (audioProcessor.apvts, "main.inGain", inKnob);
    outAttachment = makeSliderAttachment (audioProcessor.apvts, "main.outGain", outKnob);
    mixAttachment = makeSliderAttachment (audioProcessor.apvts, "main.mix", mixKnob);

    bypassButton.setTooltip ("Bypass the whole plug-in - click-free, and the chain keeps its state");
    if (audioProcessor.apvts.getParameter ("main.bypass") != nullptr)
        bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (audioProcessor.apvts, "main.bypass", bypassButton);
    addAndMakeVisible (bypassButton);

    deltaButton.setTooltip ("DELTA - monitor only what the processing is changing (out minus dry). "
                            "A listening tool: click-free, never saved, never in a preset");
    deltaButton.onClick = [this] { audioProcessor.deltaListen.store (deltaButton.getToggleState(), std::memory_order_relaxed); };
    addAndMakeVisible (deltaButton);

    slotAButton.setTooltip ("Slot A - switching stores the current sound in the slot you leave");
    slotAButton.onClick = [this] { audioProcessor.selectCompareSlot (0); };
    addAndMakeVisible (slotAButton);

    slotBButton.setTooltip ("Slot B - starts with every module OFF, for a true A/B against unprocessed. "
                            "Edit it and it keeps your edits; CPY seeds it from A");
    slotBButton.onClick = [this] { audioProcessor.selectCompareSlot (1); };
    addAndMakeVisible (slotBButton);

    copyButton.setTooltip ("Copy the current sound over the other slot - the way to start B from A");
    copyButton.onClick = [this] { audioProcessor.copyCompareSlotToOther(); };
    addAndMakeVisible (copyButton);

    // The keyboard belongs to the host: in a DAW Return and Space run the transport.
    // No control here takes the focus (JUCE's buttons would, and click on Return), and
    // the editor itself takes it instead: a click anywhere in it leaves the focus here,
    // where no key is used, rather than on the first control JUCE finds near the click
    // (a tile's power switch) or on the host window's own buttons (see also
    // createKeyboardFocusTraverser). In a host's window the display's keyboard itself
    // stays with the host after a click (embeddedWindow).
    for (auto* button : { &presetsButton, &slotAButton, &slotBButton, &copyButton })
        button->setWantsKeyboardFocus (false);
    setWantsKeyboardFocus (true);

    // Their menus take the keys through the editor's window while open.
    embeddedWindow.addMenuButton (gearButton);
    embeddedWindow.addMenuButton (presetsButton);

    // Read the stored size before the limits go on: setting them resizes the editor,
    // and that resize would store the minimum size over it.
    const auto storedWidth = audioProcessor.uiWidth.load();
    const auto storedHeight = audioProcessor.uiHeight.load();
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (storedWidth, storedHeight);

    // A size from the environment goes on unchanged, even outside the limits.
    if (const auto sizeText = environmentText ("TOVRIN_UI_SIZE"); sizeText.isNotEmpty())
    {
        const auto x = sizeText.indexOfChar ('x');
        if (x >= 1)
            setSize (std::atoi (sizeText.substring (0, x).toRawUTF8()),
                     std::atoi (sizeText.substring (x + 1).toRawUTF8()));
    }

    startTimer (timerIntervalMs);
}

VelmoAudioProcessorEditor::~VelmoAudioProcessorEditor()
{
    stopTimer();
    audioProcessor.editorClosed();

    // A host that closes the editor closes its dialogs too: each is cancelled (its
    // callback finds the editor gone and does nothing), and until the modal manager
    // deletes it, it no longer draws with the editor's look-and-feel.
    closeOwnWindows();
    for (auto& dialog : openDialogs)
        if (dialog != nullptr)
            dialog->setLookAndFeel (nullptr);

    setLookAndFeel (nullptr);
}

void VelmoAudioProcessorEditor::configureHeaderKnob (FineDragSlider& knob, bool bipolar, const juce::String& tooltip)
{
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, theme::accent);
    knob.getProperties().set ("trim", true);
    knob.setPopupDisplayEnabled (true, true, this, 2000);
    knob.dragExtentPixels = { 250, 2000 };
    knob.setMouseDragSensitivity (250);
    addAndMakeVisible (knob);

    if (bipolar)
    {
        knob.getProperties().set ("bipolar", true);
        knob.getProperties().set ("neutral", 0.5);
    }

    knob.setTooltip (tooltip);
}

std::unique_ptr<juce::ComponentTraverser> VelmoAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<EditorKeyboardTraverser> (*this);
}

ModuleTile& VelmoAudioProcessorEditor::getPanel (int moduleIndex)
{
    switch (moduleIndex)
    {
        case moduleSaturation: return saturationPanel;
        case moduleEq: return eqPanel;
        case moduleFilter: return filterPanel;
        case moduleDynamics: return dynamicsPanel;
        case moduleDelay: return delayPanel;
        default: return reverbPanel;
    }
}

//==============================================================================
int VelmoAudioProcessorEditor::heatForLevel (float level)
{
    if (! (level >= heatThreshold))
        return 0;

    const auto heat = (20.0 * std::log10 (std::max ((double) level, 1.0e-6)) + 3.0) / 3.0 * 15.0;
    return (int) juce::jlimit (0L, 15L, std::lround (heat));
}

juce::String VelmoAudioProcessorEditor::sampleRateCaption (double rate)
{
    return juce::String (juce::roundToInt (rate / 1000.0)) + " kHz";
}

float VelmoAudioProcessorEditor::scaleFromText (const juce::String& text)
{
    const auto v = (float) text.getDoubleValue();
    return v < 1.0f ? 1.0f : std::min (4.0f, v);
}

//==============================================================================
void VelmoAudioProcessorEditor::resized()
{
    auto bounds = getLocalBounds();
    auto header = bounds.removeFromTop (std::min (headerHeight, getHeight()));
    header.removeFromLeft (titleWidth);

    gearButton.setBounds (centredIn (header.removeFromRight (34), 22, 22));
    header.removeFromRight (48);
    bypassButton.setBounds (centredIn (header.removeFromRight (56), 52, 24));

    auto mixSlot = header.removeFromRight (56);
    mixCaptionArea = mixSlot.removeFromRight (22);
    mixKnob.setBounds (centredIn (mixSlot, headerKnobSize, headerKnobSize));

    deltaButton.setBounds (centredIn (header.removeFromRight (68), 64, 24));
    separatorArea = centredIn (header.removeFromRight (9), 1, 22);

    auto outSlot = header.removeFromRight (54);
    outCaptionArea = outSlot.removeFromRight (20);
    outKnob.setBounds (centredIn (outSlot, headerKnobSize, headerKnobSize));

    auto inSlot = header.removeFromRight (50);
    inCaptionArea = inSlot.removeFromRight (16);
    inKnob.setBounds (centredIn (inSlot, headerKnobSize, headerKnobSize));

    const auto group = centredIn (header.removeFromRight (78), 74, 20);
    slotAButton.setBounds (group.getX(), group.getY(), 20, 20);
    slotBButton.setBounds (group.getX() + 22, group.getY(), 20, 20);
    copyButton.setBounds (group.getX() + 44, group.getY(), 30, 20);

    presetsButton.setBounds (centredIn (header.removeFromRight (76), 70, 22));

    const auto routeSpace = juce::Rectangle<int> (header.getX() + 8, header.getY(),
                                                  std::max (0, header.getWidth() - 16), header.getHeight());
    routeBar.setBounds (centredIn (routeSpace, std::min (routeMaxWidth, routeSpace.getWidth()), routeHeight));

    utilityBar.setBounds (bounds.removeFromTop (std::min (utilityHeight, bounds.getHeight())));
    macroBar.setBounds (bounds.removeFromBottom (std::min (macroHeight, bounds.getHeight())));

    auto modules = juce::Rectangle<int> (bounds.getX() + edgeInset, bounds.getY() + edgeInset,
                                         std::max (0, bounds.getWidth() - 2 * edgeInset),
                                         std::max (0, bounds.getHeight() - 2 * edgeInset));
    inMeter.setBounds (modules.removeFromLeft (meterWidth));
    modules.removeFromLeft (meterGap);
    outMeter.setBounds (modules.removeFromRight (meterWidth));
    modules.removeFromRight (meterGap);
    layoutModules (modules);

    audioProcessor.uiWidth.exchange (getWidth());
    audioProcessor.uiHeight.exchange (getHeight());
}

void VelmoAudioProcessorEditor::layoutModules (juce::Rectangle<int> area)
{
    laidOutOrder = audioProcessor.getModuleOrder();

    int cumulative[6] {};
    for (int k = 0, sum = 0; k < 6; ++k)
    {
        sum += moduleWeights[laidOutOrder[(size_t) k]];
        cumulative[k] = sum;
    }

    const auto total = std::max (1, cumulative[5]);
    const auto m = area.getWidth() - 5 * moduleGap;

    for (int k = 0; k < 6; ++k)
    {
        const auto before = k > 0 ? m * cumulative[k - 1] / total : 0;
        const auto upTo = m * cumulative[k] / total;
        getPanel (laidOutOrder[(size_t) k])
            .setBounds (area.getX() + before + moduleGap * k, area.getY(), std::max (0, upTo - before), area.getHeight());
    }
}

//==============================================================================
void VelmoAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const bool vintage = theme::currentTheme == themeVintage;

    if (vintage)
    {
        const auto base = theme::background.darker (0.12f);
        g.fillAll (base);
        if (w > 0 && h > 0)
            g.drawImageAt (getGrainTexture (w, h, base), 0, 0);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 10), 0.0f, 0.0f,
                                                 juce::Colours::black.withAlpha ((juce::uint8) 20), 0.0f, (float) h, false));
        g.fillAll();
    }
    else
    {
        g.fillAll (theme::background);
    }

    const auto rowHeight = std::min (headerHeight, h);
    const juce::Rectangle<int> strip (12, 0, std::max (0, w - 24 - 30), rowHeight);

    const auto titleSpan = std::min (titleWidth, strip.getWidth());
    drawThemedText (g, "VELMORA", juce::Rectangle<int> (strip.getX(), 0, titleSpan, rowHeight).toFloat(),
                    juce::Justification::centredLeft, boldFont (17.0f),
                    vintage ? theme::vintageBrightText : theme::text.brighter (0.55f));

    const auto captionFont = boldFont (9.0f);
    drawThemedText (g, "IN", inCaptionArea.toFloat(), juce::Justification::centred, captionFont, dimTextColour());
    drawThemedText (g, "OUT", outCaptionArea.toFloat(), juce::Justification::centred, captionFont, dimTextColour());
    drawThemedText (g, "MIX", mixCaptionArea.toFloat(), juce::Justification::centred, captionFont, dimTextColour());

    g.setColour (theme::outline.brighter (0.25f));
    g.fillRect (separatorArea);

    const auto rest = strip.getWidth() - titleSpan;
    const auto rateWidth = std::min (48, rest);
    g.setColour (dimTextColour());
    g.setFont (juce::Font (10.5f));
    g.drawText (sampleRateCaption (audioProcessor.sampleRate),
                juce::Rectangle<int> (strip.getRight() - rateWidth, 0, rateWidth, rowHeight),
                juce::Justification::centredRight, true);

    g.setColour (theme::outline);
    g.fillRect (0, 45, w, 1);
}

//==============================================================================
void VelmoAudioProcessorEditor::refresh()
{
    // A drag owns the bar's order until the release; the panels still follow the
    // processor, which each drag step has already updated.
    if (! routeBar.isDragging())
        routeBar.setOrder (audioProcessor.getModuleOrder());

    if (audioProcessor.getModuleOrder() != laidOutOrder)
        resized();

    if (theme::themeRevision != lastThemeRevision)
    {
        lastThemeRevision = theme::themeRevision;
        lookAndFeel.applyPalette();
        repaint();
    }

    for (auto* knob : { &inKnob, &outKnob, &mixKnob })
        if (knob->findColour (juce::Slider::rotarySliderFillColourId) != theme::accent)
            knob->setColour (juce::Slider::rotarySliderFillColourId, theme::accent);

    const bool delta = audioProcessor.deltaListen.load (std::memory_order_relaxed);
    if (deltaButton.getToggleState() != delta)
    {
        deltaButton.setToggleState (delta, juce::dontSendNotification);
        deltaButton.repaint();
    }

    const auto slot = audioProcessor.compareSlot;
    if (slotAButton.getToggleState() != (slot == 0))
    {
        slotAButton.setToggleState (slot == 0, juce::dontSendNotification);
        slotBButton.setToggleState (slot == 1, juce::dontSendNotification);
    }

    const auto solo = routeBar.getSolo != nullptr ? routeBar.getSolo() : -1;
    int heatBits = 0;
    for (int n = 0; n < numModules; ++n)
    {
        const auto level = routeBar.getHeat != nullptr ? routeBar.getHeat (n) : 0.0f;
        heatBits |= heatForLevel (level) << (4 * n);
    }

    if (solo != routeBar.shownSolo || heatBits != routeBar.heatBits)
    {
        routeBar.shownSolo = solo;
        routeBar.heatBits = heatBits;
        routeBar.repaint();
    }

    inMeter.refresh();
    outMeter.refresh();

    utilityBar.refresh();
    macroBar.refresh();

    saturationPanel.refresh();
    eqPanel.refresh();
    filterPanel.refresh();
    dynamicsPanel.refresh();

    delayPanel.refresh();
    delayPanel.refreshAccent (delayPanel.accentKnobs(), delayPanel.accentSwitches());

    // The type pills, the view, the accents and the diagram, in that order.
    reverbPanel.refresh();

    closeOwnWindowsWhenHidden();
    embeddedWindow.refresh();
}

void VelmoAudioProcessorEditor::closeOwnWindowsWhenHidden()
{
    // A top-level window of its own, the standalone app's, keeps them when the window
    // manager hides it (another desktop, minimised), as any application's window does.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return;

    const auto dialogOpen = std::any_of (openDialogs.begin(), openDialogs.end(),
                                         [] (const auto& d) { return d != nullptr && d->isCurrentlyModal (false); });
    const auto* menu = openMenu.getComponent();
    const auto menuOpen = menu != nullptr && menu->isCurrentlyModal (false);
    if (macroBar.getOpenCallOut() == nullptr && ! dialogOpen && ! menuOpen)
    {
        ownWindowsSeenOnScreen = false;
        return;
    }

    // Asked of the display only while something is open.
    if (EmbeddedWindow::isViewable (*this))
    {
        ownWindowsSeenOnScreen = true;
        return;
    }

    if (std::exchange (ownWindowsSeenOnScreen, false))
        closeOwnWindows();
}

void VelmoAudioProcessorEditor::closeOwnWindows()
{
    // Each leaves the screen now: a host that hides or closes the editor may run no
    // message of ours until it shows it again. The modal manager deletes them later, and
    // their callbacks, given 0, do nothing.
    macroBar.closeMapPanel();
    if (auto* menu = openMenu.getComponent(); menu != nullptr && menu->isCurrentlyModal (false))
        menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); // closes its submenus too
    for (auto& dialog : openDialogs)
    {
        if (auto* window = dialog.getComponent(); window != nullptr && window->isCurrentlyModal (false))
        {
            window->exitModalState (0);
            window->setVisible (false);
        }
    }
    EmbeddedWindow::flush();
}
