#pragma once

#include "editor/EmbeddedWindow.h"
#include "ui/EdgeMeter.h"
#include "ui/Knob.h"
#include "ui/LitButton.h"
#include "editor/MacroBar.h"
#include "editor/RouteBar.h"
#include "ui/VelmoLookAndFeel.h"
#include "engine/ParameterNames.h"
#include "engine/PresetManager.h"
#include "panels/DelayPanel.h"
#include "panels/DynamicsPanel.h"
#include "panels/EqPanel.h"
#include "panels/FilterPanel.h"
#include "panels/ModuleTile.h"
#include "panels/ReverbPanel.h"
#include "panels/SaturationPanel.h"
#include "panels/UtilityBar.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class VelmoAudioProcessor;

// The plug-in window: a header row (title, presets, A/B/CPY, IN/OUT/MIX, DELTA,
// BYP, the module-order bar and the settings button), the utility bar under it,
// the macro bar at the bottom and, between them, two edge meters around the six
// module panels laid out left to right in processing order.
//
// Message thread only. The processor outlives any number of editors; the editor
// mirrors its order, solo, delta flag and compare slot, and writes them back only
// through its own controls. One 16 ms timer polls everything (see refresh).
//
// Keyboard: the editor uses no key. Its controls are mouse-only and a click leaves
// the keyboard focus on the editor itself; in a host's window a click leaves the
// keyboard with the host (see EmbeddedWindow). Only the text fields of its dialogs and
// of the map panel (windows of their own) take keys, and its menus while open.
class VelmoAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Timer
{
public:
    explicit VelmoAudioProcessorEditor (VelmoAudioProcessor&);
    ~VelmoAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Keeps the keyboard on the editor: a click on a part of it that takes no focus
    // hands none to a control nearby, and Tab leaves the focus where it is.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Places the six panels in the module area, in the processor's current order.
    void layoutModules (juce::Rectangle<int> area);

    // One tick of the 16 ms timer: order, theme, knob fills, DELTA and A/B lamps,
    // solo and heat, meters, bars and panels; the keyboard in a host's window, and the
    // map panel and dialogs once the window is hidden. Tests call it directly.
    void refresh();
    void timerCallback() override { refresh(); }

    //==============================================================================
    // Header actions (the menus are built apart from showing them, so they can be read)
    juce::PopupMenu buildSettingsMenu();
    juce::PopupMenu buildPresetsMenu();
    void showSettingsMenu();
    void showPresetsMenu();

    // The settings menu's result: 1..4 picks a theme and remembers it in the settings
    // file; 0 or less (dismissed) does nothing.
    void chooseTheme (int menuResult);

    // Applies a factory chain by its index in getFactoryChains and names it current.
    void loadFactoryChain (int index);
    void loadUserPreset (const juce::String& name);

    // The save flow: saves straight over the current user preset for "Save", else
    // opens the name dialog. Returns the dialog it opened, or null.
    juce::AlertWindow* showSavePresetDialog (bool saveAs);
    juce::AlertWindow* showRenamePresetDialog (const juce::String& name);
    juce::AlertWindow* showDeletePresetDialog (const juce::String& name);

    // Confirms overwriting a different existing user preset; returns the dialog.
    juce::AlertWindow* showOverwritePresetDialog (const juce::String& name);

    // What the dialogs do when they close with a result (1 confirms).
    void saveDialogFinished (int result, const juce::String& typedName);
    void renameDialogFinished (int result, const juce::String& oldName, const juce::String& typedName);
    void deleteDialogFinished (int result, const juce::String& name);
    void overwriteDialogFinished (int result, const juce::String& name);

    void updatePresetsTooltip();

    // Closes the map panel and the open popup menu, and cancels every open preset dialog
    // (nothing is saved): all leave the screen at once, without waiting for a message.
    void closeOwnWindows();

    //==============================================================================
    // Pure rules, shared with the tests

    // Heat 0..15 of a module peak level: 0 below about -3 dBFS, 15 at 0 dBFS and above.
    static int heatForLevel (float level);

    // The header's sample-rate caption, e.g. "48 kHz".
    static juce::String sampleRateCaption (double rate);

    // Global scale from the text of TOVRIN_UI_SCALE: 1 below 1 (or no number), at most 4.
    static float scaleFromText (const juce::String& text);

    //==============================================================================
    // Read access for tests
    ModuleTile& getPanel (int moduleIndex);
    const std::array<int, 6>& getLaidOutOrder() const noexcept { return laidOutOrder; }
    PresetManager& getPresetManager() noexcept { return presetManager; }
    VelmoLookAndFeel& getVelmoLookAndFeel() noexcept { return lookAndFeel; }

    juce::Rectangle<int> getInCaptionArea() const noexcept { return inCaptionArea; }
    juce::Rectangle<int> getOutCaptionArea() const noexcept { return outCaptionArea; }
    juce::Rectangle<int> getMixCaptionArea() const noexcept { return mixCaptionArea; }
    juce::Rectangle<int> getSeparatorArea() const noexcept { return separatorArea; }

    EmbeddedWindow& getEmbeddedWindow() noexcept { return embeddedWindow; }

private:
    void configureHeaderKnob (FineDragSlider& knob, bool bipolar, const juce::String& tooltip);
    juce::AlertWindow* openDialog (std::unique_ptr<juce::AlertWindow> dialog,
                                   std::function<void (int, juce::AlertWindow&)> onResult);

    // A host may hide the editor's window without closing the editor: the map panel, the
    // dialogs and the menus, windows of their own, would stay on screen over the host.
    // They close once the window they came from has been seen on screen and no longer is,
    // or the editor has been taken off it (the standalone app's window keeps them).
    void closeOwnWindowsWhenHidden();
    void noteOpenMenu();

    VelmoAudioProcessor& audioProcessor;
    VelmoLookAndFeel lookAndFeel;
    EmbeddedWindow embeddedWindow { *this };
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };

public:
    // The header controls: public so tests can click them and read their state.
    GearButton gearButton;
    RouteBar routeBar;
    juce::TextButton presetsButton { "PRESETS" };

private:
    PresetManager presetManager;

public:
    FineDragSlider inKnob, outKnob;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inAttachment, outAttachment;
    juce::Rectangle<int> inCaptionArea, outCaptionArea;

public:
    FineDragSlider mixKnob;
    LitButton bypassButton { "BYP", LitButton::captionStyle };

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    juce::Rectangle<int> mixCaptionArea, separatorArea;

public:
    LitButton deltaButton { "DELTA", LitButton::captionStyle };
    juce::TextButton slotAButton { "A" }, slotBButton { "B" }, copyButton { "CPY" };

    // Built from the processor and its parameter state in the constructor.
    UtilityBar utilityBar;
    MacroBar macroBar { audioProcessor };

    // The module panels, also reached by ModuleIndex through getPanel.
    SaturationPanel saturationPanel;
    EqPanel eqPanel;
    FilterPanel filterPanel;
    DynamicsPanel dynamicsPanel;
    DelayPanel delayPanel;
    ReverbPanel reverbPanel;

    EdgeMeter inMeter, outMeter;

private:
    std::array<int, 6> laidOutOrder { -1, -1, -1, -1, -1, -1 };
    int lastThemeRevision = -1;

    // Dialogs still open, so they can be cancelled and detached from the look-and-feel
    // when the editor closes.
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> openDialogs;

    // The settings or presets menu's window, while it exists.
    juce::Component::SafePointer<juce::Component> openMenu;

    // The editor's window was on screen while the panel, a dialog or a menu was open.
    bool ownWindowsSeenOnScreen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoAudioProcessorEditor)
};
