#include "engine/FactoryChains.h"
#include "engine/VelmoAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Start-up hooks: the constructor reads "VL_PRESET", "VL_PARAMS" and "VL_MONITOR" once,
// in that order, so a scripted run can start from a given setting without an editor.

namespace
{
struct KeyValue
{
    juce::String key, value;
};

// "a=1;b=2": items split at every ";", each cut at its first "=", both sides trimmed.
// Empty items are dropped; an item without "=" has an empty value.
std::vector<KeyValue> splitItems (const juce::String& text)
{
    std::vector<KeyValue> items;
    for (const auto& item : juce::StringArray::fromTokens (text, ";", {}))
    {
        if (item.isEmpty())
            continue;

        const auto equals = item.indexOfChar ('=');
        if (equals < 0)
            items.push_back ({ item.trim(), {} });
        else
            items.push_back ({ item.substring (0, equals).trim(), item.substring (equals + 1).trim() });
    }
    return items;
}

// Decimal integer: optional leading white space, an optional sign, the leading digits;
// 0 when there are none. Saturates instead of wrapping, so a huge number can't turn
// into a small one.
int64_t parseWholeNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    constexpr int64_t limit = int64_t { 1 } << 40; // far beyond anything a hook compares against
    int64_t value = 0;
    while (p.isDigit())
        value = std::min (limit, value * 10 + (p.getAndAdvance() - '0'));

    return negative ? -value : value;
}

// The chain index of a "VL_PRESET" text made of digits only, else -1. A number too
// large for any chain reads as -1 rather than wrapping round to one.
int presetIndexFromText (const juce::String& text)
{
    if (! text.containsOnly ("0123456789"))
        return -1;

    const auto value = parseWholeNumber (text);
    return value < (int64_t) getFactoryChains().size() ? (int) value : -1;
}
} // namespace

void VelmoAudioProcessor::applyEnvironmentHooks (juce::ValueTree& macros)
{
    if (const auto preset = juce::SystemStats::getEnvironmentVariable ("VL_PRESET", {}); preset.isNotEmpty())
    {
        const auto index = presetIndexFromText (preset);
        const auto& chains = getFactoryChains();
        for (size_t k = 0; k < chains.size(); ++k)
        {
            if ((int) k == index || chains[k].name.equalsIgnoreCase (preset))
            {
                applyFactoryChain (chains[k], macros);
                break;
            }
        }
    }

    if (const auto params = juce::SystemStats::getEnvironmentVariable ("VL_PARAMS", {}); params.isNotEmpty())
    {
        for (const auto& [paramId, valueText] : splitItems (params))
        {
            auto* parameter = apvts.getParameter (paramId);
            if (parameter == nullptr || valueText.isEmpty())
                continue;

            // "nan" and "inf" parse as numbers; they leave the parameter as it is.
            const auto x = valueText.getDoubleValue();
            if (! std::isfinite (x))
                continue;

            const auto normalised = parameter->getNormalisableRange().convertTo0to1 ((float) x);
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
        }
    }

    if (const auto monitor = juce::SystemStats::getEnvironmentVariable ("VL_MONITOR", {}); monitor.isNotEmpty())
    {
        for (const auto& [key, valueText] : splitItems (monitor))
        {
            if (key == "solo")
                soloModule.store ((int) juce::jlimit<int64_t> (-1, 5, parseWholeNumber (valueText)));
            else if (key == "delta")
                deltaListen.store (parseWholeNumber (valueText) != 0);
        }
    }
}
