// Image bytes for flash tests: each byte differs from its neighbours, so data copied one place
// off never reads back right, and images of other seeds differ at every offset.
#ifndef UPDATE_TESTS_TEST_PATTERN_H
#define UPDATE_TESTS_TEST_PATTERN_H

#include <stddef.h>
#include <stdint.h>

#include <string>

inline std::string TestPattern(size_t ulSize, uint32_t ulSeed = 0)
{
    std::string strData(ulSize, '\0');
    for (size_t i = 0; i < ulSize; i++) {
        strData[i] = (char)(uint8_t)(i * 7 + (i >> 8) * 3 + ulSeed * 31 + 1);
    }
    return strData;
}

#endif
