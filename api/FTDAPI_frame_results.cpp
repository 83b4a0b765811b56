// Result-code exports: the names and texts of NELU_RESULT_CODES, so that
// every caller prints a code from the header's one table.
#include "NeluFTDAPI.h"

namespace {

struct ResultRow {
    int code;
    const char* name;
    const char* text;
};

#define NELU_RESULT_ROW(name, value, text) ResultRow{value, #name, text},
constexpr ResultRow kResultRows[] = {NELU_RESULT_CODES(NELU_RESULT_ROW)};
#undef NELU_RESULT_ROW

const ResultRow* FindResult(int code) {
    for (const ResultRow& row : kResultRows)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

extern "C" NELU_API const char* nelu_result_name(int code) {
    const ResultRow* row = FindResult(code);
    return row != nullptr ? row->name : nullptr;
}

extern "C" NELU_API const char* nelu_result_text(int code) {
    const ResultRow* row = FindResult(code);
    return row != nullptr ? row->text : nullptr;
}

extern "C" NELU_API int nelu_result_codes(int* codes, int size) {
    constexpr int count = static_cast<int>(sizeof kResultRows / sizeof kResultRows[0]);
    if (codes != nullptr)
        for (int i = 0; i < count && i < size; ++i) codes[i] = kResultRows[i].code;
    return count;
}
