#include "editor/VelmoAudioProcessorEditor.h"
#include "support/PrivateDisplay.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace juce
{
// JUCE's own message pump step (used by its dispatch loops); declared here so a test
// can run pending asynchronous callbacks without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Runs queued messages (window events, button clicks, modal results) until the
// condition holds or two seconds have passed; returns the condition.
bool pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

// Runs what the message loop has queued, as it would before a user could type.
void runPendingMessages()
{
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// The preset files under the folder, by file name.
juce::StringArray presetFilesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.xml"))
        names.add (file.getFileName());
    return names;
}

// Keys as the window system hands them over: to the dialog's window, which passes
// each to its focused component (and on up through that component's parents).
void typeIntoWindow (juce::Component& window, const juce::String& text)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    for (const auto character : text)
        peer->handleKeyPress (juce::KeyPress ((int) character, {}, character));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
}
} // namespace

// Save As and Rename open with the keyboard in the name field, its text selected:
// typing a name and pressing Return acts under that name. The name field leads the
// dialog's focus order, so the keyboard lands there whenever the window takes it anew
// (a window manager may hand it over only after the dialog opened).
TEST (PresetDialogTest, NameDialogsOpenWithTheKeyboardInTheNameField)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "dialogs need a display (run under xvfb-run)";

    // On the display shared with other tests, their windows (the standalone app's, as it
    // starts) may take the keyboard from the dialog at any moment.
    usePrivateDisplay();

    TemporaryHome home ("velmora-dialog");
    ProcessorHarness h;
    VelmoAudioProcessorEditor editor (h.processor);

    auto* save = editor.showSavePresetDialog (true);
    ASSERT_NE (save, nullptr);
    runPendingMessages();
    EXPECT_TRUE (save->getTextEditor ("name")->hasKeyboardFocus (false));

    // The window loses the keyboard and gets it back with nothing inside it focused.
    save->getTextEditor ("name")->giveAwayKeyboardFocus();
    ASSERT_FALSE (save->hasKeyboardFocus (true));
    save->grabKeyboardFocus();
    EXPECT_TRUE (save->getTextEditor ("name")->hasKeyboardFocus (false));
    typeIntoWindow (*save, "Vocal");
    EXPECT_TRUE (pumpUntil ([&home] { return presetFilesIn (home.folder) == juce::StringArray ("Vocal.xml"); }))
        << presetFilesIn (home.folder).joinIntoString (", ");

    // Rename starts from the old name; typing replaces it.
    auto* rename = editor.showRenamePresetDialog ("Vocal");
    ASSERT_NE (rename, nullptr);
    runPendingMessages();
    EXPECT_TRUE (rename->getTextEditor ("name")->hasKeyboardFocus (false));
    typeIntoWindow (*rename, "Lead");
    EXPECT_TRUE (pumpUntil ([&home] { return presetFilesIn (home.folder) == juce::StringArray ("Lead.xml"); }))
        << presetFilesIn (home.folder).joinIntoString (", ");
    EXPECT_EQ (editor.getPresetManager().getCurrentPresetName(), "Lead");
}
