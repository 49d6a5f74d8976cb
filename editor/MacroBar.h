#pragma once

#include "ui/Knob.h"
#include "ui/VelmoLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class VelmoAudioProcessor;

// The macro strip along the bottom of the editor: the four macro knobs
// "macro.1".."macro.4", each with a MAP button that opens the macro's mapping
// editor (a MapPanel) in a call-out box pointing at the button.
//
// The owner (the editor) builds it from the processor, which must outlive it,
// and calls refresh() from its 16 ms timer; on its first call refresh() also
// honours VL_MACROMAP ("1".."4" opens that macro's map panel).
//
// Message thread only. All model edits go through the processor's macro
// operations, which rebuild the mapping cache the audio thread reads.
class MacroBar : public juce::Component
{
public:
    class MapPanel;

    explicit MacroBar (VelmoAudioProcessor& processor);
    ~MacroBar() override;

    // Follows the live accent and the macro names, and keeps an open map panel
    // pointing at its MAP button wherever the window moved or resized it (closed
    // when the button is no longer shown or is on no screen); first call: VL_MACROMAP.
    void refresh();

    // Opens the map panel of macro 0..3 in a desktop call-out box. Does nothing
    // while the macro's MAP button is on no screen (or there is no display).
    void openMapPanel (int macro);

    // Closes the open map panel, if any, off the screen at once (a name typed into it
    // still counts).
    void closeMapPanel();

    // The last call-out box opened, while it exists, and the panel inside it.
    juce::CallOutBox* getOpenCallOut() const noexcept { return openCallOut.getComponent(); }
    MapPanel* getOpenMapPanel() const;

    Knob& getKnob (int macro) const { return *knobs[(size_t) macro]; }
    juce::TextButton& getMapButton (int macro) { return mapButtons[(size_t) macro]; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void keepCallOutAtItsButton();

    VelmoAudioProcessor* processor = nullptr;
    std::array<std::unique_ptr<Knob>, 4> knobs;
    std::array<juce::TextButton, 4> mapButtons;
    juce::Component::SafePointer<juce::CallOutBox> openCallOut;
    juce::Rectangle<int> openCallOutTarget; // the screen bounds of the MAP button it points at
    bool envChecked = false;

    // Every box this bar opened that may still exist (the last one is openCallOut).
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> callOuts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroBar)
};

// One macro's mapping editor: the macro's name, one row per mapping (target
// name, start -> end text, signed amount, remove), and a list of every mappable
// control with ADD. Its 100 ms timer keeps the rows' texts current and rebuilds
// the rows when the macro's mappings changed under it (preset, A/B, factory
// chain, host state).
//
// The keyboard: Tab and Shift-Tab go round the name field and the amount boxes (an
// amount box opens for typing as the keyboard reaches it, and lets the keyboard go
// when typing ends); nothing else in the panel takes the keyboard, so a mapping goes
// only by a click on its "x". The panel shows its own tooltips: it is a desktop
// window of its own, which the editor's tooltip window doesn't serve.
//
// A panel that outlives its bar is detached first (see detach) and then inert.
class MacroBar::MapPanel : public juce::Component,
                           private juce::Timer,
                           private juce::AsyncUpdater
{
public:
    static constexpr int panelWidth = 420;
    static constexpr int rowHeight = 26;
    static constexpr int frameHeight = 72; // name field, add row and margins

    // The panel's size for this many rows: 420 x (26 x rows + 72).
    static juce::Rectangle<int> sizeForRows (int numRows) noexcept;

    // A mapping's signed amount: its text in a box at the left, a fader beside it.
    // A click on the text or a double-click on the fader opens the text for typing
    // (Return or a click elsewhere sets, Escape leaves; text that means nothing
    // changes nothing; the click elsewhere then acts as it would have). Drags
    // move the amount from where it stands, finely with Shift held at the press, so
    // a click alone, like the first click of a double-click, changes nothing.
    //
    // Only the open text takes the keyboard (from Tab, or when a click opens it); no
    // press on the slider leaves the keyboard on it.
    class AmountSlider : public FineDragSlider
    {
    public:
        static constexpr int textWidth = 50; // of the 96 px column: room for "-20.0 kHz" at 11 px

        AmountSlider();

        void mouseDoubleClick (const juce::MouseEvent&) override;
        void parentHierarchyChanged() override;
        void lookAndFeelChanged() override;

        // The box showing the amount's text; null until the slider has one.
        juce::Label* getTextBox() const;

        // Every text the user types into the box and keeps, after the slider has
        // taken it, also one that reads as the value the slider holds.
        std::function<void (const juce::String&)> onTextTyped;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmountSlider)
    };

    struct MappingRow
    {
        juce::String paramId;
        juce::Label nameLabel;
        juce::Label rangeLabel;
        AmountSlider amountSlider;
        juce::TextButton removeButton { "x" };
    };

    MapPanel (VelmoAudioProcessor& processor, int macro);
    ~MapPanel() override;

    // Deletes the rows and builds one per mapping of the macro, in model order;
    // resizes the panel to fit.
    void rebuildRows();

    // Brings a row's start -> end text, end-stop colour, tooltip and amount up to
    // date. A row that isn't in the panel, or no longer matches the model, is left.
    void refreshRow (MappingRow& row);

    // Stores the name field's text, trimmed and upper-cased, as the macro's name.
    void applyName();

    // The 100 ms tick: rebuilds the rows when they no longer match the model,
    // else refreshes every row; follows the macro's name when the field is idle.
    void timerCallback() override;

    // Cuts the panel loose from the processor: timer stopped, processor cleared,
    // every callback removed. Called by the bar before it dismisses the box.
    void detach();
    bool isDetached() const noexcept { return processor == nullptr; }

    int getEditedMacro() const noexcept { return editedMacro; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void focusOfChildComponentChanged (FocusChangeType) override;

private:
    VelmoAudioProcessor* processor = nullptr; // null once detached
    const int editedMacro = 0;

public:
    // Children, read by the tests and the layout.
    juce::TextEditor nameEditor;
    juce::ComboBox addBox;
    juce::TextButton addButton { "ADD" };
    std::vector<std::unique_ptr<MappingRow>> rows;

private:
    void handleAsyncUpdate() override;
    void addChosenControl();
    void amountChanged (MappingRow& row);
    void amountTyped (MappingRow& row, const juce::String& text);
    void removeClicked (MappingRow& row);

    // The row's index k when mapping k of the macro still targets the row's
    // parameter and no removal is pending; -1 otherwise.
    int liveIndexOf (const MappingRow& row) const;
    bool rowsMatchModel() const;

    // Rebuilding from inside a row's own callback would delete the control
    // whose callback is running: it's deferred to the message loop instead.
    void scheduleRebuild();

    bool rowsStale = false; // a removal happened; the rows wait for their rebuild

    // Serves the panel's own window with the editor's delay and the look-and-feel's
    // tooltip; shown inside the panel, above the rows.
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MapPanel)
};
