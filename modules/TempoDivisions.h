#pragma once

#include <array>
#include <cstddef>

// Note divisions that tempo-synced times are chosen from: the delay time
// ("dly.division") and the reverb pre-delay ("rev.pdDiv", which offers only the
// first 14). Indexes are the parameters' choice indexes, sorted by note length;
// T marks a triplet, D a dotted value.
enum DelayDivision : int
{
    division64T = 0,
    division64,
    division32T,
    division64D,
    division32,
    division16T,
    division32D,
    division16,
    division8T,
    division16D,
    division8,
    division4T,
    division8D,
    division4,
    division2T,
    division4D,
    division2,
    division2D
};

constexpr int numTempoDivisions = 18;

/** Length of each division in quarter notes, indexed by DelayDivision. */
extern const std::array<float, numTempoDivisions> tempoDivisionQuarters;

/** Clamps a division index to the table (0..17). */
constexpr int clampTempoDivision (int division) noexcept
{
    return division < 0 ? 0 : (division >= numTempoDivisions ? numTempoDivisions - 1 : division);
}

/** Length of a division in milliseconds at the given tempo; bpm must be above 0. */
inline double tempoDivisionMs (int division, double bpm) noexcept
{
    return (double) tempoDivisionQuarters[(std::size_t) clampTempoDivision (division)] * 60000.0 / bpm;
}
