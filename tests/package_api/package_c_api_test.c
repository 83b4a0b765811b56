/* The package exports called from C through the shared library. */
#include <stdio.h>
#include <string.h>

#include "NeluFTDAPI.h"

/* Counts the checks that failed. CHECK adds to it and lets the run go on, so one run can report
   several failures, and main turns the count into the exit status. */
static int failures = 0;
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

/* Takes the directory for API_Init from the first argument, or uses the current one. The first
   allocation has to come before API_Init, because it expects NULL from a library that is not yet
   running. */
int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    MsgPackage* pkg;
    MsgPackage* copy;
    char buf[16];
    tagDateTime dt;

    CHECK(API_AllocPackage() == NULL);
    CHECK(API_Init(dir) == 1);
    pkg = API_AllocPackage();
    copy = API_AllocPackage();
    CHECK(pkg != NULL && copy != NULL);
    CHECK(API_GetPID(pkg) == 0xFFFFF);
    API_SetPID(pkg, 3);
    CHECK(API_GetPID(pkg) == 3);
    CHECK(API_SFString(pkg, 144, "ABC", 3) == 0);
    CHECK(API_SFDouble(pkg, 200, 12.5, 2) == 0);
    CHECK(API_SFInt(pkg, 8, 42) == 0);
    CHECK(API_SFChar(pkg, 6, 'Y') == 0);
    CHECK(API_SFULong(pkg, 261, 7u) == 0);
    memset(&dt, 0, sizeof dt);
    dt.year = 2024;
    dt.month = 1;
    dt.day = 2;
    CHECK(API_SFDateTime(pkg, 222, &dt) == 0);
    /* Field 8 takes an int but no double, and the refusal must leave the 42 in place for the
       API_GFInt check below. */
    CHECK(API_SFDouble(pkg, 8, 1.0, 2) == -1);
    CHECK(API_GetFieldType(pkg, 144) == 3);
    CHECK(API_FieldIsNull(pkg, 145) == 1);
    /* Precision 2 comes out as four decimals here. The result 8 is the seven characters of
       "12.5000" plus the NUL. */
    CHECK(API_GFString(pkg, 200, buf, sizeof buf) == 8 && strcmp(buf, "12.5000") == 0);
    CHECK(API_GFInt(pkg, 8, 0) == 42);
    CHECK(API_GFChar(pkg, 6, 0) == 'Y');
    CHECK(API_GFULong(pkg, 261, 0) == 7u);
    CHECK(API_GFDouble(pkg, 200, 0) == 12.5);
    memset(&dt, 0, sizeof dt);
    CHECK(API_GFDateTime(pkg, 222, &dt) == 1 && dt.year == 2024 && dt.day == 2);
    /* Fields 6 and 8 are set as well, yet 144 comes first, so this walk does not start at the
       lowest id. */
    CHECK(API_FirstField(pkg) == 144);
    CHECK(API_NextField(pkg) != -1);
    CHECK(API_Copy(copy, pkg) == 0);
    CHECK(API_GFInt(copy, 8, 0) == 42);
    API_ClearField(pkg, 8);
    CHECK(API_FieldIsNull(pkg, 8) == 1);
    API_ClearAll(pkg);
    CHECK(API_FirstField(pkg) == -1);
    CHECK(API_Copy(copy, pkg) == 2);
    API_FreePackage(pkg);
    API_FreePackage(copy);
    API_Stop();
    return failures == 0 ? 0 : 1;
}
