#include "modules/TempoDivisions.h"

// Quarter notes per division: triplets are 2/3 and dotted values 3/2 of the plain note.
const std::array<float, numTempoDivisions> tempoDivisionQuarters {
    1.0f / 24.0f, // 1/64T
    1.0f / 16.0f, // 1/64
    1.0f / 12.0f, // 1/32T
    3.0f / 32.0f, // 1/64D
    1.0f / 8.0f,  // 1/32
    1.0f / 6.0f,  // 1/16T
    3.0f / 16.0f, // 1/32D
    1.0f / 4.0f,  // 1/16
    1.0f / 3.0f,  // 1/8T
    3.0f / 8.0f,  // 1/16D
    1.0f / 2.0f,  // 1/8
    2.0f / 3.0f,  // 1/4T
    3.0f / 4.0f,  // 1/8D
    1.0f,         // 1/4
    4.0f / 3.0f,  // 1/2T
    3.0f / 2.0f,  // 1/4D
    2.0f,         // 1/2
    3.0f          // 1/2D
};
