#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

/** A built-in setting: applying it returns every parameter to its default, then sets
    `values` (each in the parameter's own units; choices and switches by index, 0 or 1),
    the module order and, when `macroName` is set, macro 0's name and mappings. */
struct FactoryChain
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
    std::array<int, 6> route {}; // ModuleIndex values, slot 0 processed first
    std::optional<juce::String> macroName;
    std::vector<std::pair<juce::String, float>> macroMappings; // (parameter ID, amount) on macro 0
};

/** The eleven factory chains in menu order (the index "VL_PRESET" takes). Built on the
    first call, safe when two threads make it together; lives until the program ends. */
const std::vector<FactoryChain>& getFactoryChains();
