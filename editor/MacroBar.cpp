#include "editor/MacroBar.h"

#include "ui/DrawingHelpers.h"
#include "ui/SliderTextBox.h"
#include "ui/Theme.h"
#include "engine/MacroModel.h"
#include "engine/ParameterLayout.h"
#include "engine/VelmoAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr const char* macroParameterIds[] { "macro.1", "macro.2", "macro.3", "macro.4" };

constexpr int captionWidth = 58; // the "MACROS" caption column left of the knobs

// Off the screen at once: CallOutBox::dismiss waits for a message, which a host that has
// just hidden or closed the editor may not run for a long while. The modal manager deletes
// the box later.
void dismissNow (juce::CallOutBox& box)
{
    box.exitModalState (0);
    box.setVisible (false);
}

// Detaches the panel inside a box this bar opened, then dismisses the box.
void closeCallOut (juce::CallOutBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* panel = dynamic_cast<MacroBar::MapPanel*> (child))
            panel->detach();

    // The look-and-feel belongs to the editor, which may go before the box does.
    box.setLookAndFeel (nullptr);
    dismissNow (box);
}

// True when some part of `area` (screen coordinates) lies on a display. Displays'
// getDisplayForRect can't tell: it gives the nearest display to an area on none.
bool isOnAnyScreen (juce::Rectangle<int> area)
{
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.totalArea.intersects (area))
            return true;
    return false;
}
} // namespace

//==============================================================================
MacroBar::MacroBar (VelmoAudioProcessor& p) : processor (&p)
{
    for (int i = 0; i < 4; ++i)
        knobs[(size_t) i] = makeMacroKnob (p.apvts, macroParameterIds[i], p.getMacroName (i), false, 2);

    for (int i = 0; i < 4; ++i)
    {
        addAndMakeVisible (*knobs[(size_t) i]);

        auto& button = mapButtons[(size_t) i];
        button.setButtonText ("MAP");
        button.setTooltip ("Edit macro " + juce::String (i + 1)
                           + " - name it and map it to any set of controls, each with its own range");
        button.onClick = [this, i] { openMapPanel (i); };
        button.setWantsKeyboardFocus (false); // mouse-only, as every button of the editor
        addAndMakeVisible (button);
    }
}

MacroBar::~MacroBar()
{
    for (auto& box : callOuts)
        if (box != nullptr)
            closeCallOut (*box);
}

void MacroBar::refresh()
{
    for (int i = 0; i < 4; ++i)
    {
        auto& knob = *knobs[(size_t) i];
        if (knob.slider.findColour (juce::Slider::rotarySliderFillColourId) != theme::accent)
            knob.slider.setColour (juce::Slider::rotarySliderFillColourId, theme::accent);

        // setLabel repaints the knob when the text changed.
        knob.setLabel (processor->getMacroName (i));
    }

    keepCallOutAtItsButton();

    if (! envChecked)
    {
        envChecked = true;
        if (const auto* value = std::getenv ("VL_MACROMAP"); value != nullptr && *value != 0)
        {
            const auto macro = std::atoi (value);
            if (macro >= 1 && macro <= 4)
                openMapPanel (macro - 1);
        }
    }
}

void MacroBar::openMapPanel (int macro)
{
    if (macro < 0 || macro > 3)
        return;

    const auto area = mapButtons[(size_t) macro].getScreenBounds();
    if (! isOnAnyScreen (area))
        return;

    auto panel = std::make_unique<MapPanel> (*processor, macro);

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (panel), area, nullptr);
    // A desktop box has no parent to inherit the editor's look from.
    box.setLookAndFeel (&getLookAndFeel());

    openCallOut = &box;
    openCallOutTarget = area;
    callOuts.erase (std::remove_if (callOuts.begin(), callOuts.end(), [] (const auto& b) { return b == nullptr; }),
                    callOuts.end());
    callOuts.emplace_back (&box);
}

void MacroBar::closeMapPanel()
{
    if (auto* box = openCallOut.getComponent())
        dismissNow (*box);
}

void MacroBar::keepCallOutAtItsButton()
{
    auto* box = openCallOut.getComponent();
    auto* panel = getOpenMapPanel();
    if (box == nullptr || panel == nullptr || ! box->isVisible())
        return;

    auto& button = mapButtons[(size_t) panel->getEditedMacro()];
    const auto area = button.getScreenBounds();
    const auto* display = button.isShowing() && isOnAnyScreen (area)
                            ? juce::Desktop::getInstance().getDisplays().getDisplayForRect (area)
                            : nullptr;
    if (display == nullptr)
    {
        box->dismiss();
        return;
    }

    if (area != openCallOutTarget)
    {
        box->updatePosition (area, display->userArea);
        openCallOutTarget = area;
    }
}

MacroBar::MapPanel* MacroBar::getOpenMapPanel() const
{
    if (auto* box = openCallOut.getComponent())
        for (auto* child : box->getChildren())
            if (auto* panel = dynamic_cast<MapPanel*> (child))
                return panel;
    return nullptr;
}

void MacroBar::paint (juce::Graphics& g)
{
    const bool vintage = theme::currentTheme == themeVintage;
    g.fillAll (vintage ? theme::background.darker (0.06f) : theme::panel.darker (0.18f));

    g.setColour (theme::outline);
    g.fillRect (0, 0, getWidth(), 1);

    const auto captionArea = juce::Rectangle<int> (10, 0, std::max (0, std::min (38, getWidth() - 20)), getHeight());
    drawThemedText (g, "MACROS", captionArea.toFloat(), juce::Justification::centredLeft, boldFont (9.0f),
                    vintage ? theme::vintageDimText : theme::textDim);
}

void MacroBar::resized()
{
    const auto a = std::max (0, getWidth() - captionWidth);
    const auto innerHeight = std::max (0, getHeight() - 4);

    for (int k = 0; k < 4; ++k)
    {
        const auto columnX = captionWidth + a * k / 4;
        const auto columnWidth = a * (k + 1) / 4 - a * k / 4;

        const auto d = std::max (0, std::min (140, columnWidth - 8));
        const auto innerX = columnX + (columnWidth - d) / 2;
        const auto buttonSlot = std::min (40, d);

        knobs[(size_t) k]->setBounds (innerX, 2, d - buttonSlot, innerHeight);
        mapButtons[(size_t) k].setBounds (innerX + d - buttonSlot + (buttonSlot - 36) / 2, (innerHeight - 17) / 2 + 2,
                                          36, 17);
    }
}

//==============================================================================
MacroBar::MapPanel::AmountSlider::AmountSlider()
{
    setSliderStyle (juce::Slider::LinearHorizontal);
    // Dragged by the distance the mouse moves, never to where it is: the fader's
    // pixels would be hundreds of hertz apart. A full sweep, minus to plus the
    // span, is the plain FineDragSlider's 250 px, or 2000 px with Shift.
    setSliderSnapsToMousePosition (false);
    setTextBoxStyle (juce::Slider::TextBoxLeft, false, textWidth, MapPanel::rowHeight - 4);
    // A press on the fader would hand the keyboard to the text box, unseen, and the
    // arrow keys would then move the amount.
    setMouseClickGrabsKeyboardFocus (false);
}

void MacroBar::MapPanel::AmountSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (isEnabled())
        showTextBox();
}

void MacroBar::MapPanel::AmountSlider::parentHierarchyChanged()
{
    // The text box comes from the look-and-feel, which a slider built before it
    // had a parent (as the rows are) hasn't seen yet.
    lookAndFeelChanged();
}

void MacroBar::MapPanel::AmountSlider::lookAndFeelChanged()
{
    // A new look-and-feel makes a new text box.
    FineDragSlider::lookAndFeelChanged();

    auto* box = getTextBox();
    if (box == nullptr)
        return;

    // The box has the keyboard only while it is open for typing (its editor opens at
    // the mouse's release and takes the keyboard then): a press that doesn't open it
    // leaves no unseen keyboard on it for the arrow keys.
    box->setMouseClickGrabsKeyboardFocus (false);
    if (auto* textBox = dynamic_cast<SliderTextBox*> (box))
        textBox->onTextTyped = [this] (const juce::String& text)
        {
            if (onTextTyped != nullptr)
                onTextTyped (text);
        };
}

juce::Label* MacroBar::MapPanel::AmountSlider::getTextBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

//==============================================================================
juce::Rectangle<int> MacroBar::MapPanel::sizeForRows (int numRows) noexcept
{
    return { panelWidth, rowHeight * numRows + frameHeight };
}

MacroBar::MapPanel::MapPanel (VelmoAudioProcessor& p, int macro) : processor (&p), editedMacro (juce::jlimit (0, 3, macro))
{
    startTimer (100);

    nameEditor.setText (p.getMacroName (editedMacro), false);
    nameEditor.setInputRestrictions (maxMacroNameLength);
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.onReturnKey = [this] { applyName(); };
    nameEditor.onFocusLost = [this] { applyName(); };
    // The field has the keyboard from the moment the panel opens, and a text editor
    // keeps Escape to itself: here Escape closes the panel, as it closes any call-out
    // box. The name as typed counts, as it does however the panel closes.
    nameEditor.onEscapeKey = [this]
    {
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    addAndMakeVisible (nameEditor);

    addBox.setTextWhenNothingSelected ("add a control...");
    const auto ids = p.getMappableParameterIds();
    for (int j = 0; j < ids.size(); ++j)
    {
        const auto text = p.getParameterDisplayName (ids[j]);
        if (text.isNotEmpty())
            addBox.addItem (text, j + 1);
    }
    // Tab goes round the name field and the amount boxes only.
    addBox.setWantsKeyboardFocus (false);
    addAndMakeVisible (addBox);

    addButton.onClick = [this] { addChosenControl(); };
    addButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (addButton);

    rebuildRows();
}

MacroBar::MapPanel::~MapPanel()
{
    // The box is closing: a name typed without Return still counts.
    if (processor != nullptr && nameEditor.hasKeyboardFocus (false))
        applyName();
    detach();
}

void MacroBar::MapPanel::detach()
{
    stopTimer();
    cancelPendingUpdate();
    processor = nullptr;

    nameEditor.onReturnKey = nullptr;
    nameEditor.onFocusLost = nullptr;
    nameEditor.onEscapeKey = nullptr;
    addButton.onClick = nullptr;
    for (auto& row : rows)
    {
        row->amountSlider.onValueChange = nullptr;
        row->amountSlider.onTextTyped = nullptr;
        row->removeButton.onClick = nullptr;
    }
}

namespace
{
// The amounts a mapping row can hold: minus to plus the target's span, in whole steps
// of the amount's own step counted from 0. JUCE's own interval grid counts from the
// range's start, so with a span that is not a whole number of steps it would hold
// neither 0 nor the amounts typed.
juce::NormalisableRange<double> amountRange (const VelmoAudioProcessor& processor, const juce::String& id)
{
    const auto step = processor.getMappingAmountStep (id);
    const auto limit = snapMappingAmount ((double) processor.getParameterRangeSpan (id), step);

    juce::NormalisableRange<double> range (
        -limit, limit, [] (double start, double end, double proportion) { return start + (end - start) * proportion; },
        [] (double start, double end, double value) { return (value - start) / (end - start); },
        [step] (double start, double end, double value) { return juce::jlimit (start, end, snapMappingAmount (value, step)); });
    // For the wheel and the keys: the step as the grid holds it (0.1, not the float 0.1's double).
    range.interval = snapMappingAmount (step, step);
    return range;
}
} // namespace

void MacroBar::MapPanel::rebuildRows()
{
    cancelPendingUpdate();
    rowsStale = false;
    rows.clear();

    if (processor != nullptr)
    {
        for (int k = 0; k < processor->getNumMacroMappings (editedMacro); ++k)
        {
            const auto [id, amount] = processor->getMacroMapping (editedMacro, k);
            auto row = std::make_unique<MappingRow>();
            auto& r = *row;
            r.paramId = id;

            r.nameLabel.setText (processor->getParameterDisplayName (id), juce::dontSendNotification);
            r.nameLabel.setFont (juce::Font (11.0f));
            r.nameLabel.setColour (juce::Label::textColourId, theme::text);
            addAndMakeVisible (r.nameLabel);

            r.rangeLabel.setFont (juce::Font (10.0f));
            r.rangeLabel.setJustificationType (juce::Justification::centredRight);
            addAndMakeVisible (r.rangeLabel);

            // Amounts are in the target's own units, up to its whole span either way, on
            // the target's own step.
            r.amountSlider.setNormalisableRange (amountRange (*processor, id));
            // Shown and typed in the target's own unit, as a signed change: "+300 Hz",
            // "-12" for -12 dB. Text that means nothing leaves the amount as it is.
            r.amountSlider.textFromValueFunction = [id = id] (double value)
            { return formatParameterChange (id, (float) value); };
            r.amountSlider.valueFromTextFunction = [id = id, &slider = r.amountSlider] (const juce::String& text)
            {
                const auto typed = parseParameterChange (id, text);
                return typed.has_value() ? (double) *typed : slider.getValue();
            };
            r.amountSlider.updateText(); // the box was made before these functions
            r.amountSlider.setTooltip ("How far full macro travel moves this control (signed)");
            r.amountSlider.setValue ((double) amount, juce::dontSendNotification);
            r.amountSlider.getProperties().set ("bipolar", true);
            r.amountSlider.onValueChange = [this, &r] { amountChanged (r); };
            r.amountSlider.onTextTyped = [this, &r] (const juce::String& text) { amountTyped (r, text); };
            addAndMakeVisible (r.amountSlider);

            // Removal has no undo: only a click does it, never a key. The button never
            // takes the keyboard, not even from a click.
            r.removeButton.onClick = [this, &r] { removeClicked (r); };
            r.removeButton.setWantsKeyboardFocus (false);
            r.removeButton.setMouseClickGrabsKeyboardFocus (false);
            addAndMakeVisible (r.removeButton);

            rows.push_back (std::move (row));
            refreshRow (r);
        }
    }

    setSize (sizeForRows ((int) rows.size()).getWidth(), sizeForRows ((int) rows.size()).getHeight());
    resized();
}

int MacroBar::MapPanel::liveIndexOf (const MappingRow& row) const
{
    if (processor == nullptr || rowsStale)
        return -1;

    for (size_t k = 0; k < rows.size(); ++k)
    {
        if (rows[k].get() != &row)
            continue;

        // The model may have changed under the panel (preset, A/B, host state):
        // never edit a mapping the row doesn't show.
        const auto [id, amount] = processor->getMacroMapping (editedMacro, (int) k);
        juce::ignoreUnused (amount);
        return id == row.paramId ? (int) k : -1;
    }
    return -1;
}

bool MacroBar::MapPanel::rowsMatchModel() const
{
    if (processor == nullptr)
        return true;

    if (processor->getNumMacroMappings (editedMacro) != (int) rows.size())
        return false;

    for (size_t k = 0; k < rows.size(); ++k)
        if (processor->getMacroMapping (editedMacro, (int) k).first != rows[k]->paramId)
            return false;
    return true;
}

void MacroBar::MapPanel::refreshRow (MappingRow& row)
{
    const auto k = liveIndexOf (row);
    if (k < 0)
        return;

    const auto [id, amount] = processor->getMacroMapping (editedMacro, k);

    // The control's own value, without macro modulation.
    const auto start = processor->getParameterRawValue (id);
    const bool hasRange = processor->apvts.getParameter (id) != nullptr;
    const auto end = hasRange ? processor->getMappedTargetValue (id, amount) : start;
    const bool atStop = std::abs (start + amount - end) > (std::abs (end) + 1.0f) * 0.0001f;

    const auto text = processor->getParameterValueText (id, start) + " -> " + processor->getParameterValueText (id, end);
    if (row.rangeLabel.getText() != text)
        row.rangeLabel.setText (text, juce::dontSendNotification);

    row.rangeLabel.setColour (juce::Label::textColourId, atStop ? theme::warnColour : theme::textDim);
    row.rangeLabel.setTooltip (atStop ? "The top of this leg is against the control's end stop"
                                      : "Where this control starts and where full macro travel lands it");

    // Follow an amount changed elsewhere (same target, new state), but never fight a drag.
    if (! row.amountSlider.isMouseButtonDown() && row.amountSlider.getValue() != (double) amount)
        row.amountSlider.setValue ((double) amount, juce::dontSendNotification);
}

void MacroBar::MapPanel::applyName()
{
    if (processor == nullptr)
        return;

    processor->setMacroName (editedMacro, nameEditor.getText().trim().toUpperCase());

    const auto stored = processor->getMacroName (editedMacro);
    if (nameEditor.getText() != stored)
        nameEditor.setText (stored, false);
}

void MacroBar::MapPanel::focusOfChildComponentChanged (FocusChangeType)
{
    // The keyboard left the panel: most often its box is closing, and the box goes
    // before the name field's own (posted) focus-loss call would arrive. A name typed
    // without Return still counts.
    if (! hasKeyboardFocus (true))
        applyName();
}

void MacroBar::MapPanel::timerCallback()
{
    if (processor == nullptr)
        return;

    if (rowsStale || ! rowsMatchModel())
        rebuildRows();
    else
        for (auto& row : rows)
            refreshRow (*row);

    // A state installed under the panel may rename the macro; an edit in progress wins.
    if (! nameEditor.hasKeyboardFocus (true))
    {
        const auto name = processor->getMacroName (editedMacro);
        if (nameEditor.getText() != name)
            nameEditor.setText (name, false);
    }
}

void MacroBar::MapPanel::handleAsyncUpdate()
{
    rebuildRows();
}

void MacroBar::MapPanel::scheduleRebuild()
{
    triggerAsyncUpdate();
}

void MacroBar::MapPanel::addChosenControl()
{
    if (processor == nullptr)
        return;

    const auto index = addBox.getSelectedId() - 1;
    if (index < 0)
        return;

    const auto ids = processor->getMappableParameterIds();
    if (index < ids.size())
        processor->addMacroMapping (editedMacro, ids[index]);
    rebuildRows();
}

void MacroBar::MapPanel::amountChanged (MappingRow& row)
{
    const auto k = liveIndexOf (row);
    if (k < 0)
    {
        scheduleRebuild();
        return;
    }

    processor->setMacroMappingAmount (editedMacro, k, (float) row.amountSlider.getValue());
    refreshRow (row);
}

void MacroBar::MapPanel::amountTyped (MappingRow& row, const juce::String& text)
{
    // The fader holds only whole steps, and it takes a text only when the text reads
    // as another step than the one it stands on: a loaded amount between two steps
    // (older states, edited presets) would keep its value under a typed amount that
    // the row already shows, and a -0 would keep its sign under a typed 0. A typed
    // amount is set as it reads, whatever the fader held.
    const auto k = liveIndexOf (row);
    const auto typed = parseParameterChange (row.paramId, text);
    if (k < 0 || ! typed.has_value())
        return;

    // The fader puts it on its grid and within the span, as it does a value it takes.
    row.amountSlider.setValue ((double) *typed, juce::dontSendNotification);
    processor->setMacroMappingAmount (editedMacro, k, (float) row.amountSlider.getValue());
    refreshRow (row);
}

void MacroBar::MapPanel::removeClicked (MappingRow& row)
{
    const auto k = liveIndexOf (row);
    if (k >= 0)
        processor->removeMacroMapping (editedMacro, k);

    // The rows after k now name the wrong mappings: they go quiet until the rebuild,
    // which runs once this click (and the button it belongs to) has returned.
    rowsStale = true;
    scheduleRebuild();
}

void MacroBar::MapPanel::paint (juce::Graphics& g)
{
    g.fillAll (theme::panel);
}

void MacroBar::MapPanel::resized()
{
    const auto a = std::max (0, getWidth() - 20);
    const auto b = std::max (0, getHeight() - 16);

    const auto nameHeight = std::min (22, b);
    nameEditor.setBounds (10, 8, a, nameHeight);

    auto rest = b - nameHeight;
    const auto gap = std::min (6, rest);
    auto y = 8 + nameHeight + gap;
    rest -= gap;

    const auto c = std::min (a, 20);
    const auto d = a - c;
    const auto sw = std::min (d, 96);
    const auto rw = std::min (d - sw, 108);
    const auto nw = d - sw - rw;

    for (auto& row : rows)
    {
        const auto rowH = std::min (rowHeight, rest);
        const auto ch = std::max (0, rowH - 4);
        row->nameLabel.setBounds (10, y, nw, ch);
        row->rangeLabel.setBounds (10 + nw, y, rw, ch);
        row->amountSlider.setBounds (10 + d - sw, y, sw, ch);
        row->removeButton.setBounds (10 + d + (c - 16) / 2, y + (ch - 16) / 2, 16, 16);
        y += rowH;
        rest -= rowH;
    }

    const auto ch = std::max (0, std::min (rowHeight, rest) - 4);
    const auto buttonWidth = std::min (a, 44);
    addButton.setBounds (10 + a - buttonWidth, y, buttonWidth, ch);
    addBox.setBounds (10, y, (a - buttonWidth) - std::min (a - buttonWidth, 4), ch);
}
