// JUCE's own X connection and the libX11 it has loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "JuceConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

void queueJuceEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (system->getDisplay(), False);
}
