// The editor header's actions: the settings and presets menus and the preset dialogs.

#include "ui/Theme.h"
#include "editor/VelmoAudioProcessorEditor.h"
#include "engine/FactoryChains.h"
#include "engine/SettingsOptions.h"
#include "engine/VelmoAudioProcessor.h"

#include <algorithm>

namespace
{
using EditorPointer = juce::Component::SafePointer<VelmoAudioProcessorEditor>;

// The text-editor id that makeNameDialog creates and that the dialog callbacks read back with
// getTextEditorContents. Every one of these uses must be the same string, or the typed name is
// read from a field that does not exist.
constexpr const char* nameFieldId = "name";

// Builds a name-entry dialog whose confirm button returns 1 and whose Cancel button returns 0. The
// finish handlers in this file act only on 1, so Cancel, Escape or closing the window changes
// nothing.
std::unique_ptr<juce::AlertWindow> makeNameDialog (const juce::String& title, const juce::String& message,
                                                   const juce::String& initialName, const juce::String& confirm)
{
    auto dialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor (nameFieldId, initialName, {});
    dialog->addButton (confirm, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // JUCE puts an alert's buttons first in the focus order, so the keyboard would land
    // on the confirm button: typing went nowhere and Return confirmed an empty name.
    // The name field comes first, then the buttons, whenever the window gains focus.
    for (auto* child : dialog->getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            child->setExplicitFocusOrder (2);
    dialog->getTextEditor (nameFieldId)->setExplicitFocusOrder (1);
    return dialog;
}

// Raises the dialog and asks for the keyboard. Where the keyboard lands inside it is
// the focus order's business: the name field when it has one (its text selected, so
// typing replaces it), else its first button.
void focusDialog (juce::AlertWindow& dialog)
{
    dialog.toFront (true);
}

// Uses the same result codes as the name dialog (1 confirms, 0 cancels), but has a warning icon
// and no text field.
std::unique_ptr<juce::AlertWindow> makeWarningDialog (const juce::String& title, const juce::String& message,
                                                      const juce::String& confirm)
{
    auto dialog = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon);
    dialog->addButton (confirm, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return dialog;
}

juce::String quoted (const juce::String& name)
{
    // Wraps a name in double quotes for the warning messages; quotes inside the name are left as
    // they are.
    return "\"" + name + "\"";
}
} // namespace

//==============================================================================
juce::PopupMenu VelmoAudioProcessorEditor::buildSettingsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);

    // Item ids are the theme index plus one, because showMenuAsync reports 0 when the menu is
    // dismissed without a choice. For example, theme 2 gets id 3, and chooseTheme subtracts one
    // again.
    for (int t = 0; t < numThemes; ++t)
        menu.addItem (t + 1, themeName (t), true, theme::currentTheme == t);

    return menu;
}

void VelmoAudioProcessorEditor::showSettingsMenu()
{
    // The menu outlives this call. If the editor is deleted before the user picks, the SafePointer
    // becomes null and the callback does nothing.
    EditorPointer editor (this);
    buildSettingsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&gearButton),
                                       [editor] (int result)
                                       {
                                           if (editor != nullptr)
                                               editor->chooseTheme (result);
                                       });
    // Runs after showMenuAsync, so the menu window is already modal and is the one recorded.
    noteOpenMenu();
}

void VelmoAudioProcessorEditor::noteOpenMenu()
{
    // The menu's window is the newest modal component once it shows.
    auto& modal = *juce::ModalComponentManager::getInstance();
    // With no modal component at all, openMenu is set to nullptr rather than keeping an old
    // pointer.
    openMenu = modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
}

void VelmoAudioProcessorEditor::chooseTheme (int menuResult)
{
    // Rejects 0 (menu dismissed) and any id past the theme list. Valid ids 1..numThemes map to
    // themes 0..numThemes-1.
    if (menuResult <= 0 || menuResult > numThemes)
        return;

    applyTheme (menuResult - 1);

    {
        // Closing the file right away writes the pending change now, not 3 s later.
        juce::PropertiesFile settings (getSettingsFileOptions());
        // Stores the zero-based theme index, the same value just passed to applyTheme.
        settings.setValue (settingsThemeKey, menuResult - 1);
        settings.saveIfNeeded();
    }

    // The look-and-feel's palette is reapplied after the theme changes, then the whole editor
    // repaints so the new colours show at once.
    lookAndFeel.applyPalette();
    repaint();
}

//==============================================================================
juce::PopupMenu VelmoAudioProcessorEditor::buildPresetsMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    // Any item whose name equals this is ticked, so a factory chain and a user preset that share a
    // name would both be ticked.
    const auto current = presetManager.getCurrentPresetName();
    EditorPointer editor (this);

    const auto& chains = getFactoryChains();
    // Factory chains come first and are captured by index; loadFactoryChain checks that index
    // again when the item is clicked.
    for (int i = 0; i < (int) chains.size(); ++i)
    {
        const auto& name = chains[(size_t) i].name;
        menu.addItem (name, true, name == current, [editor, i]
                      {
                          if (editor != nullptr)
                              editor->loadFactoryChain (i);
                      });
    }

    const auto names = presetManager.getPresetNames();
    // The separator and user list appear only when user presets exist. The same names list is
    // reused for the Manage submenu below.
    if (! names.isEmpty())
    {
        menu.addSeparator();
        for (const auto& name : names)
            menu.addItem (name, true, name == current, [editor, name]
                          {
                              if (editor != nullptr)
                                  editor->loadUserPreset (name);
                          });
    }

    menu.addSeparator();
    // "Save" rewrites the current user preset in place. If the current name is not a user preset,
    // for example a factory chain, it opens the name dialog instead.
    menu.addItem ("Save", [editor]
                  {
                      if (editor != nullptr)
                          editor->showSavePresetDialog (false);
                  });
    menu.addItem ("Save As...", [editor]
                  {
                      if (editor != nullptr)
                          editor->showSavePresetDialog (true);
                  });

    if (! names.isEmpty())
    {
        // One submenu per user preset, each holding Rename and Delete. Both open a dialog rather
        // than acting at once.
        juce::PopupMenu manage;
        for (const auto& name : names)
        {
            juce::PopupMenu item;
            item.addItem ("Rename...", [editor, name]
                          {
                              if (editor != nullptr)
                                  editor->showRenamePresetDialog (name);
                          });
            item.addItem ("Delete", [editor, name]
                          {
                              if (editor != nullptr)
                                  editor->showDeletePresetDialog (name);
                          });
            manage.addSubMenu (name, item);
        }
        menu.addSubMenu ("Manage", manage);
    }

    return menu;
}

void VelmoAudioProcessorEditor::showPresetsMenu()
{
    // There is no result callback here, because every item carries its own action lambda with an
    // EditorPointer.
    buildPresetsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetsButton));
    noteOpenMenu();
}

void VelmoAudioProcessorEditor::loadFactoryChain (int index)
{
    const auto& chains = getFactoryChains();
    // isPositiveAndBelow rejects negative indices and any index not below the count; with 5
    // chains, index 5 is refused.
    if (! juce::isPositiveAndBelow (index, (int) chains.size()))
        return;

    audioProcessor.applyFactoryChain (chains[(size_t) index]);
    // Only the chain's name is recorded, so a later plain Save finds it missing from the user
    // presets and opens the Save As dialog.
    presetManager.setCurrentPresetName (chains[(size_t) index].name);
    updatePresetsTooltip();
}

void VelmoAudioProcessorEditor::loadUserPreset (const juce::String& name)
{
    // A failed load leaves the state as it was; the tooltip is refreshed either way.
    presetManager.loadPreset (name);
    updatePresetsTooltip();
}

void VelmoAudioProcessorEditor::updatePresetsTooltip()
{
    presetsButton.setTooltip ("Presets - factory chains and your own saves. Currently: "
                              + presetManager.getCurrentPresetName());
}

//==============================================================================
juce::AlertWindow* VelmoAudioProcessorEditor::openDialog (std::unique_ptr<juce::AlertWindow> dialog,
                                                          std::function<void (int, juce::AlertWindow&)> onResult)
{
    dialog->setLookAndFeel (&lookAndFeel);

    // The modal manager owns the window from here and deletes it once the callback ran.
    auto* window = dialog.release();
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    EditorPointer editor (this);

    // Dialogs already deleted leave null SafePointers in openDialogs. These are pruned before the
    // new window is added, so the list holds only dialogs that may still be open.
    openDialogs.erase (std::remove_if (openDialogs.begin(), openDialogs.end(),
                                       [] (const auto& d) { return d == nullptr; }),
                       openDialogs.end());
    openDialogs.push_back (safeWindow);

    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([editor, safeWindow, onResult] (int result)
                             {
                                 // onResult runs only while both the editor and the window exist,
                                 // so handlers can use `this` and read the dialog's fields.
                                 if (editor != nullptr && safeWindow != nullptr)
                                     onResult (result, *safeWindow);
                             }),
                             true);

    // The window may not take the keyboard yet when it has only just been mapped (a
    // window manager may still be placing it): try again once the message loop has
    // run, unless the keyboard is already somewhere in the dialog.
    focusDialog (*window);
    // The retry captures only the window pointer. It does nothing once the dialog has closed or
    // stopped being modal.
    juce::MessageManager::callAsync ([safeWindow]
                                     {
                                         if (safeWindow != nullptr && safeWindow->isCurrentlyModal (false)
                                             && ! safeWindow->hasKeyboardFocus (true))
                                             focusDialog (*safeWindow);
                                     });
    // The window returned belongs to the modal manager and is deleted after its callback runs, so
    // callers must not hold it past that.
    return window;
}

juce::AlertWindow* VelmoAudioProcessorEditor::showSavePresetDialog (bool saveAs)
{
    const auto current = presetManager.getCurrentPresetName();
    // A preset counts as a user preset only when its current name is among the saved preset names.
    const bool isUser = presetManager.getPresetNames().contains (current);

    // A plain Save of a user preset writes it with no dialog and returns nullptr, since no window
    // was opened.
    if (! saveAs && isUser)
    {
        presetManager.savePreset (current);
        updatePresetsTooltip();
        return nullptr;
    }

    // The field is pre-filled only for a user preset; after a factory chain it starts empty.
    return openDialog (makeNameDialog ("Save Preset", "Preset name:", isUser ? current : juce::String(), "Save"),
                       [this] (int result, juce::AlertWindow& dialog)
                       {
                           // The text is read inside the callback, while the window still exists;
                           // the window is deleted right after.
                           saveDialogFinished (result, dialog.getTextEditorContents (nameFieldId));
                       });
}

void VelmoAudioProcessorEditor::saveDialogFinished (int result, const juce::String& typedName)
{
    // Any result but 1 (Cancel, Escape) leaves the presets untouched.
    if (result != 1)
        return;

    // Trimmed, so "  Bass " saves as "Bass" and a name of only spaces is dropped.
    const auto name = typedName.trim();
    if (name.isEmpty())
        return;

    // Saving over a different preset that already has this name asks first; saving the
    // current preset under its own name does not.
    const auto fileName = PresetManager::makeLegalPresetName (name);
    if (fileName != presetManager.getCurrentPresetName() && presetManager.getPresetNames().contains (fileName))
    {
        // The typed name is passed on, not its legal form, so Replace saves exactly what a direct
        // save would have saved.
        showOverwritePresetDialog (name);
        return;
    }

    presetManager.savePreset (name);
    updatePresetsTooltip();
}

juce::AlertWindow* VelmoAudioProcessorEditor::showOverwritePresetDialog (const juce::String& name)
{
    // The warning shows the legal form, the name of the stored preset that would be replaced.
    const auto fileName = PresetManager::makeLegalPresetName (name);
    return openDialog (makeWarningDialog ("Overwrite Preset",
                                          "A preset named " + quoted (fileName) + " already exists. Replace it?",
                                          "Replace"),
                       [this, name] (int result, juce::AlertWindow&) { overwriteDialogFinished (result, name); });
}

void VelmoAudioProcessorEditor::overwriteDialogFinished (int result, const juce::String& name)
{
    // Only the Replace button (result 1) saves; Cancel leaves the existing preset as it was.
    if (result != 1)
        return;

    presetManager.savePreset (name);
    updatePresetsTooltip();
}

juce::AlertWindow* VelmoAudioProcessorEditor::showRenamePresetDialog (const juce::String& name)
{
    // The field starts with the old name, so keyboard focus selects it and typing replaces it.
    return openDialog (makeNameDialog ("Rename Preset", "New name:", name, "Rename"),
                       [this, name] (int result, juce::AlertWindow& dialog)
                       {
                           // The old name, captured by value when the dialog opened, tells
                           // renamePreset which preset to change.
                           renameDialogFinished (result, name, dialog.getTextEditorContents (nameFieldId));
                       });
}

void VelmoAudioProcessorEditor::renameDialogFinished (int result, const juce::String& oldName, const juce::String& typedName)
{
    if (result != 1)
        return;

    const auto newName = typedName.trim();
    // An empty or whitespace-only name cancels the rename. The trimmed name goes to renamePreset
    // even if it equals the old one.
    if (newName.isEmpty())
        return;

    presetManager.renamePreset (oldName, newName);
    updatePresetsTooltip();
}

juce::AlertWindow* VelmoAudioProcessorEditor::showDeletePresetDialog (const juce::String& name)
{
    // The preset's name is shown quoted, and Delete is the confirm button returning 1.
    return openDialog (makeWarningDialog ("Delete Preset", "Delete " + quoted (name) + "? This cannot be undone.", "Delete"),
                       [this, name] (int result, juce::AlertWindow&) { deleteDialogFinished (result, name); });
}

void VelmoAudioProcessorEditor::deleteDialogFinished (int result, const juce::String& name)
{
    if (result != 1)
        return;

    presetManager.deletePreset (name);
    // The tooltip is refreshed after the deletion, since the deleted preset may have been the
    // current one.
    updatePresetsTooltip();
}
