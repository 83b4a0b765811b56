/* The public header compiles as C99 and the shared library links from C. */
#include <stdio.h>
#include <string.h>

#include "NeluFTDAPI.h"
#include "NeluVersion.h"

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
    CHECK(API_GetVersion(version, &size) == (int)sizeof NELU_VERSION_TEXT);
    CHECK(strcmp(version, NELU_VERSION_TEXT) == 0);
#ifndef _WIN32 /* The Windows DLL exports functions only. */
    CHECK(API_INNER_VERSION == ((uint32_t)NELU_VERSION_MAJOR << 24 | NELU_VERSION_MINOR << 16 |
                                NELU_VERSION_PATCH << 8 | NELU_VERSION_TWEAK));
#endif
    CHECK(API_Now(&now) == 0 && now.year >= 2024);
    CHECK(NELU_ERR_NULL_ARGUMENT == 3000 && NELU_ERR_UDP_THREAD == 4004);

    /* The extensions link from C; a new connection has nothing to report. */
    {
        ExchangeConnection* conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 1);
        char text[64] = "x";
        CHECK(conn != NULL);
        CHECK(nelu_close_reason(conn, text, (int)sizeof text) == NELU_CLOSE_NONE && text[0] == 0);
        CHECK(nelu_last_error(conn, text, (int)sizeof text) == 0);
        CHECK(nelu_set_send_timeout(conn, 250) == 0);
        CHECK(nelu_set_market_data_port(conn, 22678) == 0);
        CHECK(nelu_close_reason(NULL, text, (int)sizeof text) == NELU_ERR_NULL_ARGUMENT);
        {
            NeluUnanswered waiting[2];
            NeluLinkCallBack none = NULL;
            CHECK(nelu_set_reconnect(conn, 100, 1000) == 0);
            CHECK(nelu_set_reconnect(conn, -1, 0) == -1);
            CHECK(nelu_set_link_callback(conn, none, NULL) == 0);
            CHECK(nelu_unanswered(conn, waiting, 2) == 0);
            CHECK(nelu_set_reconnect(NULL, 1, 1) == NELU_ERR_NULL_ARGUMENT);
            CHECK(NELU_LINK_BACK == 1 && NELU_LINK_STOPPED == 2 && NELU_UNANSWERED_MAX == 256);
        }
        API_FreeExchgConnection(conn);
    }
    /* nelu_send_batch: packages packed by hand, on a connection that is not
     * logged in, so that every case ends before the wire. */
    {
        /* PID 3; 144 = "A1" (7 bytes of entries) */
        static const unsigned char one[] = {3, 0, 0, 0, 7, 0, 0, 0, 0x90, 0, 3, 2, 0, 'A', '1'};
        /* PID 3; 144 = "A1", 200 = "x" (the dictionary wants a number there) */
        static const unsigned char refused[] = {3, 0, 0,   0,   13,   0, 0, 0, 0x90, 0,  3,
                                                2, 0, 'A', '1', 0xC8, 0, 3, 1, 0,    'x'};
        /* the second package's header says 20 bytes of entries, 3 follow */
        static const unsigned char cut[] = {3,   0,   0, 0, 7, 0, 0,  0, 0x90, 0, 3, 2, 0,
                                            'A', '1', 3, 0, 0, 0, 20, 0, 0,    0, 1, 2, 3};
        static const struct {
            const unsigned char* in;
            int size;
            int rc, sent, entry;
        } cases[] = {
            {one, 0, 0, 0, -1},                       /* nothing to send */
            {one, (int)sizeof one, 3009, 0, -1},      /* built, then refused: not logged in */
            {refused, (int)sizeof refused, -1, 0, 1}, /* the second entry refused */
            {cut, (int)sizeof cut, -3, 0, -1},        /* malformed: nothing sent */
            {one, 4, -3, 0, -1},                      /* a header cut short */
            {NULL, 5, NELU_ERR_NULL_ARGUMENT, 0, -1},
        };
        ExchangeConnection* conn = API_CreateExchgConnection(0, 0, 0, -1, -1, 1);
        MsgPackage* scratch = API_AllocPackage();
        size_t i;
        CHECK(conn != NULL && scratch != NULL);
        for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            NeluBatchResult result = {7, 7};
            int rc = nelu_send_batch(conn, scratch, cases[i].in, cases[i].size, &result);
            if (rc != cases[i].rc || result.sent != cases[i].sent || result.entry != cases[i].entry)
                fprintf(stderr, "nelu_send_batch case %u: %d sent %d entry %d\n", (unsigned)i, rc,
                        result.sent, result.entry);
            CHECK(rc == cases[i].rc && result.sent == cases[i].sent &&
                  result.entry == cases[i].entry);
        }
        /* The scratch package holds the last package built. */
        CHECK(API_GetPID(scratch) == 3 && API_GetFieldType(scratch, 144) == 3);
        CHECK(nelu_send_batch(NULL, scratch, one, (int)sizeof one, NULL) == NELU_ERR_NULL_ARGUMENT);
        CHECK(nelu_send_batch(conn, NULL, one, (int)sizeof one, NULL) == NELU_ERR_NULL_ARGUMENT);
        API_FreePackage(scratch);
        API_FreeExchgConnection(conn);
    }
    /* Every row of the header's table, by name and text, from the library;
     * codes outside it have neither. */
    {
#define ROW(name, value, text) {value, #name, text},
        static const struct {
            int code;
            const char* name;
            const char* text;
        } rows[] = {NELU_RESULT_CODES(ROW)};
#undef ROW
        const int n = (int)(sizeof rows / sizeof rows[0]);
        int codes[64];
        int i;
        CHECK(nelu_result_codes(NULL, 0) == n && n <= 64);
        CHECK(nelu_result_codes(codes, 64) == n);
        for (i = 0; i < n; ++i) {
            const char* name = nelu_result_name(rows[i].code);
            const char* text = nelu_result_text(rows[i].code);
            CHECK(codes[i] == rows[i].code);
            CHECK(name != NULL && strcmp(name, rows[i].name) == 0);
            CHECK(text != NULL && strcmp(text, rows[i].text) == 0);
        }
        CHECK(nelu_result_name(13) == NULL && nelu_result_text(13) == NULL);
        CHECK(nelu_result_name(-1) == NULL && nelu_result_text(3011) == NULL);
    }
    API_Stop();
    return failures == 0 ? 0 : 1;
}
