/*
 * Holds three fixed reverb characters (plate, room and hall) as constants and hands one out by
 * type; room and hall point at their own tap tables, while plate has none.
 */
#include "modules/ReverbCharacter.h"

#include <iterator>

namespace
{
constexpr ReverbTap roomTaps[] = {
    { 4.3f, 0.62f, -0.6f },  { 7.1f, 0.55f, 0.7f },   { 10.4f, 0.48f, -0.25f }, { 14.8f, 0.41f, 0.45f },
    { 19.3f, 0.33f, -0.8f }, { 24.9f, 0.27f, 0.15f }, { 31.6f, 0.21f, 0.85f },  { 39.4f, 0.16f, -0.45f },
};

constexpr ReverbTap hallTaps[] = {
    { 12.0f, 0.3f, -0.75f },  { 18.4f, 0.29f, 0.7f },  { 24.1f, 0.28f, -0.35f }, { 29.7f, 0.27f, 0.5f },
    { 36.2f, 0.25f, -0.9f },  { 42.8f, 0.24f, 0.25f }, { 49.1f, 0.22f, 0.95f },  { 56.3f, 0.21f, -0.55f },
    { 63.7f, 0.19f, 0.6f },   { 71.2f, 0.17f, -0.2f }, { 79.6f, 0.15f, 0.8f },   { 88.3f, 0.13f, -0.7f },
    { 97.5f, 0.11f, 0.35f },  { 107.4f, 0.09f, -0.45f },
};

// Plate has no tap table, so its pointer is null and its count 0; the other two take their count
// from std::size, so it follows their table.
constexpr ReverbCharacter plate { 2.0f,  0.8f,  5.0f, 0.16f, 0.4f,  14000.0f, 3500.0f, 0.55f, 12.0f, 0.55f, 0.76f, 0.0f,  1.0f,  nullptr,  0 };
constexpr ReverbCharacter room  { 10.0f, 0.25f, 1.2f, 0.22f, 0.55f, 9000.0f,  2200.0f, 0.85f, 16.0f, 0.9f,  0.58f, 0.9f,  0.85f, roomTaps, (int) std::size (roomTaps) };
constexpr ReverbCharacter hall  { 32.0f, 1.2f,  6.0f, 0.75f, 1.45f, 6500.0f,  1400.0f, 1.35f, 24.0f, 1.35f, 0.7f,  0.65f, 1.0f,  hallTaps, (int) std::size (hallTaps) };
} // namespace

// Returns a copy of the chosen constant.
ReverbCharacter getReverbCharacter (int type) noexcept
{
    if (type == (int) ReverbType::plate)
        return plate;

    if (type == (int) ReverbType::room)
        return room;

    // Any type other than plate or room, out-of-range values included, falls through to hall.
    return hall;
}
