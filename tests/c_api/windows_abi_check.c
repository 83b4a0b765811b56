/* Compiled, not run: the public header as a Microsoft-mode compiler for
 * x64 Windows sees it (no __GNUC__, _MSC_VER and _WIN32 defined). The layout
 * a Visual Studio caller gets must be the one the DLL was built with. */
#include <stddef.h>

#include "NeluFTDAPI.h"
#include "NeluFTDAPI.h" /* the include guard holds */

#if !defined(_WIN32) || defined(__GNUC__)
#error "not compiled in Microsoft mode"
#endif

#ifdef __cplusplus
#define NELU_ASSERT(cond, text) static_assert(cond, text)
#else
#define NELU_ASSERT(cond, text) _Static_assert(cond, text)
#endif

NELU_ASSERT(sizeof(tagDateTime) == 11, "tagDateTime is packed into 11 bytes");
NELU_ASSERT(offsetof(tagDateTime, month) == 2, "month follows the 16-bit year");
NELU_ASSERT(offsetof(tagDateTime, second) == 6, "second is the seventh byte");
NELU_ASSERT(offsetof(tagDateTime, microsecond) == 7, "microsecond follows without a gap");
NELU_ASSERT(sizeof(uint64_t) == 8 && sizeof(int) == 4 && sizeof(void*) == 8,
            "the x64 types of the exports");
NELU_ASSERT(NELU_NO_PID == 0xFFFFF, "the PID of a package with none set");
NELU_ASSERT(NELU_ERR_CONNECT == 3035, "the result codes are the library's");

/* The exports are declared for import from the DLL, with the types the
 * callers rely on. */
static int (*const init_fn)(const char*) = API_Init;
static RecvCallBack const recv_fn = 0;

int nelu_windows_abi_check(void) {
    return init_fn != 0 && recv_fn == 0;
}
