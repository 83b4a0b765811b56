/*
 * Checks the field type table against a second, hand-written copy of the same dictionary. The
 * range lists are expanded into one expected type per id, which is then compared with
 * g_FieldTypeArray entry by entry. Along the way the lists themselves are checked: they must cover
 * the table exactly, with no overlap and no gap. A second test covers DictionaryType at and past
 * the table's end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/FieldTypes.h"

namespace {

// The dictionary as the lists of ids per type code, written out separately
// from the table so that a slip in either shows up.
struct TypeList {
    uint32_t type;
    // Both ends count: {8, 10} stands for ids 8, 9 and 10, and {5, 5} for id 5 alone.
    std::vector<std::pair<unsigned, unsigned>> ranges;  // inclusive
};

// Ids without a type are listed too, under FT_NONE, because an id found in no list fails the test.
// A new table entry therefore needs a range here as well.
const TypeList kLists[] = {
    {FT_NONE, {{0, 1}, {5, 5}, {11, 15}}},
    {FT_CHAR,
     {{6, 6}, {18, 18}, {60, 60}, {100, 100}, {123, 123}, {132, 132}, {189, 189}, {242, 242}}},
    {FT_INT, {{8, 10},    {24, 25},   {27, 27},   {29, 29},   {31, 31},   {33, 34},   {39, 39},
              {41, 44},   {50, 50},   {52, 52},   {54, 54},   {62, 62},   {67, 68},   {70, 70},
              {72, 72},   {74, 74},   {80, 81},   {84, 84},   {86, 86},   {88, 88},   {90, 90},
              {94, 94},   {97, 97},   {101, 102}, {104, 104}, {109, 112}, {118, 118}, {120, 121},
              {125, 125}, {128, 129}, {133, 133}, {135, 135}, {137, 139}, {142, 143}, {145, 145},
              {148, 149}, {152, 152}, {156, 158}, {160, 160}, {162, 162}, {169, 169}, {171, 174},
              {180, 180}, {182, 182}, {184, 185}, {187, 187}, {190, 193}, {199, 199}, {207, 208},
              {211, 211}, {213, 218}, {223, 228}, {230, 241}, {243, 244}, {247, 248}, {251, 254},
              {260, 260}}},
    {FT_STRING,
     {{2, 4},     {7, 7},     {16, 17},   {20, 20},   {58, 59},   {63, 66},   {77, 78},
      {82, 83},   {92, 92},   {98, 99},   {103, 103}, {114, 114}, {117, 117}, {119, 119},
      {126, 127}, {130, 131}, {134, 134}, {141, 141}, {144, 144}, {146, 147}, {150, 150},
      {155, 155}, {161, 161}, {164, 164}, {186, 186}, {204, 205}, {210, 210}, {220, 221}}},
    {FT_DOUBLE,
     {{21, 21},   {26, 26},   {28, 28},   {30, 30},   {32, 32},   {35, 38},   {40, 40},
      {45, 49},   {51, 51},   {57, 57},   {61, 61},   {69, 69},   {71, 71},   {73, 73},
      {85, 85},   {91, 91},   {93, 93},   {95, 95},   {105, 108}, {113, 113}, {115, 116},
      {136, 136}, {151, 151}, {153, 154}, {165, 168}, {170, 170}, {175, 179}, {181, 181},
      {188, 188}, {200, 200}, {203, 203}, {212, 212}, {245, 246}, {249, 249}, {255, 259}}},
    {FT_DATETIME, {{19, 19},   {22, 23},   {53, 53},   {55, 56},   {75, 76},   {79, 79},
                   {87, 87},   {89, 89},   {96, 96},   {122, 122}, {124, 124}, {140, 140},
                   {159, 159}, {163, 163}, {183, 183}, {194, 198}, {201, 202}, {206, 206},
                   {209, 209}, {219, 219}, {222, 222}, {229, 229}, {250, 250}}},
    {FT_INT64, {{261, 264}}},
};

TEST(FieldDictionary, EveryIdHasTheTypeOfItsList) {
    // -1 marks an id that no list has claimed yet, which keeps it distinct from one listed as
    // FT_NONE.
    std::vector<int> expected(kFieldDictionarySize, -1);
    for (const TypeList& list : kLists)
        for (auto [first, last] : list.ranges)
            for (unsigned id = first; id <= last; ++id) {
                // Must come before the indexing below, since the vector does not check its bounds;
                // a failed ASSERT leaves the test.
                ASSERT_LT(id, kFieldDictionarySize);
                ASSERT_EQ(expected[id], -1) << "id " << id << " is in two lists";
                expected[id] = static_cast<int>(list.type);
            }
    for (unsigned id = 0; id < kFieldDictionarySize; ++id) {
        ASSERT_NE(expected[id], -1) << "id " << id << " is in no list";
        // EXPECT rather than ASSERT, so one run reports every id whose type differs.
        EXPECT_EQ(g_FieldTypeArray[id], expected[id]) << "field id " << id;
    }
}

TEST(FieldDictionary, IdsBeyondTheTableHaveNoFixedType) {
    // 264 is the last listed id, so together with 265 below it pins the boundary from both sides.
    EXPECT_EQ(DictionaryType(264), FT_INT64);
    for (unsigned id : {265u, 599u, 600u, 65535u}) EXPECT_EQ(DictionaryType(id), FT_NONE) << id;
}

}  // namespace
