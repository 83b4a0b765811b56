/* The public header compiles as C99 and the shared library links from C. */
#include <stdio.h>
#include <string.h>

#include "NeluFTDAPI.h"

static int failures = 0;
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

int main(int argc, char** argv) {
    char version[16];
    unsigned size = sizeof version;
    tagDateTime now;
    const char* dir = argc > 1 ? argv[1] : ".";

    CHECK(sizeof(tagDateTime) == 11);
    CHECK(API_Init(dir) == 1);
    CHECK(API_GetVersion(version, &size) == 8);
    CHECK(strcmp(version, "2.2.1.7") == 0);
#ifndef _WIN32 /* The Windows DLL exports functions only. */
    CHECK(API_INNER_VERSION == 0x02020107u);
#endif
    CHECK(API_Now(&now) == 0 && now.year >= 2024);
    CHECK(NELU_ERR_NULL_ARGUMENT == 3000 && NELU_ERR_UDP_THREAD == 4004);
    API_Stop();
    return failures == 0 ? 0 : 1;
}
