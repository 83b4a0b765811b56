/* The shared library loaded with dlopen by a program not linked against it,
 * as a script's foreign-function loader loads it: its thread-locals must
 * work on the loading thread, on a thread that was running before the load
 * and on one started after it, with packages filled on both threads at once
 * (each thread's cells come from its own cache). */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "NeluFTDAPI.h"

static int failures = 0;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            pthread_mutex_lock(&lock);                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
            pthread_mutex_unlock(&lock);                               \
        }                                                              \
    } while (0)

static struct {
    int (*Init)(const char*);
    MsgPackage* (*AllocPackage)(void);
    void (*FreePackage)(MsgPackage*);
    int (*SFInt)(MsgPackage*, int, int);
    int (*SFULong)(MsgPackage*, int, uint64_t);
    int (*SFDouble)(MsgPackage*, int, double, int);
    int (*SFString)(MsgPackage*, int, const char*, int);
    int (*GFInt)(MsgPackage*, int, int);
    uint64_t (*GFULong)(MsgPackage*, int, uint64_t);
    double (*GFDouble)(MsgPackage*, int, double);
    int (*GFString)(MsgPackage*, int, char*, int);
} api;

/* Packages of 40 fields each (more cells than one refill of a thread's
 * cache), filled with values of `seed` and read back. */
static void FillAndRead(int seed, int rounds) {
    int r, id;
    for (r = 0; r < rounds; ++r) {
        MsgPackage* pkg = api.AllocPackage();
        CHECK(pkg != NULL);
        if (pkg == NULL) return;
        for (id = 1000; id < 1010; ++id) CHECK(api.SFInt(pkg, id, seed * 100 + id) == 0);
        for (id = 1010; id < 1020; ++id)
            CHECK(api.SFULong(pkg, id, (uint64_t)seed << 40 | (uint64_t)id) == 0);
        for (id = 1020; id < 1030; ++id) CHECK(api.SFDouble(pkg, id, seed + id * 0.5, 1) == 0);
        for (id = 1030; id < 1040; ++id) {
            char text[32];
            int n = snprintf(text, sizeof text, "t%d-%d", seed, id);
            CHECK(api.SFString(pkg, id, text, n) == 0);
        }
        for (id = 1000; id < 1010; ++id) CHECK(api.GFInt(pkg, id, -1) == seed * 100 + id);
        for (id = 1010; id < 1020; ++id)
            CHECK(api.GFULong(pkg, id, 0) == ((uint64_t)seed << 40 | (uint64_t)id));
        for (id = 1020; id < 1030; ++id) CHECK(api.GFDouble(pkg, id, 0) == seed + id * 0.5);
        for (id = 1030; id < 1040; ++id) {
            char text[32], got[32];
            int n = snprintf(text, sizeof text, "t%d-%d", seed, id);
            CHECK(api.GFString(pkg, id, got, sizeof got) == n && memcmp(got, text, (size_t)n) == 0);
        }
        api.FreePackage(pkg);
    }
}

/* The thread that runs from before the load: it waits until the library is
 * there, then works beside a thread started after the load. */
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t loaded_cond = PTHREAD_COND_INITIALIZER;
static int loaded = 0;

static void* EarlyThread(void* arg) {
    (void)arg;
    pthread_mutex_lock(&gate);
    while (loaded == 0) pthread_cond_wait(&loaded_cond, &gate);
    pthread_mutex_unlock(&gate);
    if (loaded == 1) FillAndRead(1, 500);
    return NULL;
}

static void* LateThread(void* arg) {
    (void)arg;
    FillAndRead(2, 500);
    return NULL;
}

static int Load(void* lib) {
#define GET(name)                                         \
    do {                                                  \
        *(void**)(&api.name) = dlsym(lib, "API_" #name);  \
        if (api.name == NULL) {                           \
            fprintf(stderr, "no export API_%s\n", #name); \
            return 0;                                     \
        }                                                 \
    } while (0)
    GET(Init);
    GET(AllocPackage);
    GET(FreePackage);
    GET(SFInt);
    GET(SFULong);
    GET(SFDouble);
    GET(SFString);
    GET(GFInt);
    GET(GFULong);
    GET(GFDouble);
    GET(GFString);
#undef GET
    return 1;
}

int main(int argc, char** argv) {
    pthread_t early, late;
    void* lib;
    if (argc < 3) {
        fprintf(stderr, "usage: %s <shared library> <log directory>\n", argv[0]);
        return 2;
    }
    CHECK(pthread_create(&early, NULL, EarlyThread, NULL) == 0);

    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) fprintf(stderr, "dlopen: %s\n", dlerror());
    CHECK(lib != NULL);
    CHECK(lib != NULL && Load(lib));
    CHECK(lib != NULL && api.Init(argv[2]) == 1);

    pthread_mutex_lock(&gate);
    loaded = failures == 0 ? 1 : 2;
    pthread_cond_broadcast(&loaded_cond);
    pthread_mutex_unlock(&gate);
    if (loaded == 1) {
        FillAndRead(0, 50);
        CHECK(pthread_create(&late, NULL, LateThread, NULL) == 0);
        CHECK(pthread_join(late, NULL) == 0);
    }
    CHECK(pthread_join(early, NULL) == 0);
    /* The library stays loaded: the threads' exit hand-backs have run, and
     * nothing is gained by unloading before the process ends. */
    return failures == 0 ? 0 : 1;
}
