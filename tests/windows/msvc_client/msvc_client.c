/*
 * A Visual Studio user's program, as far as this machine can make one:
 * compiled by clang in Microsoft mode (no MinGW header or library), linked by
 * lld-link against the package's NeluFTDAPI.lib and against import libraries
 * of the system DLLs made from the module definitions beside this file. It
 * connects to a gateway on 127.0.0.1, logs in, sends one order, waits for its
 * acknowledgement and logs out.
 *   msvc_client.exe <port> <link-key>
 * Exit code 0 when the order was acknowledged.
 */
#include <stdatomic.h>
#include <stddef.h>

#include "NeluFTDAPI.h"

/* The few C runtime and kernel functions used: Microsoft mode has no system
 * headers on this machine. */
__declspec(dllimport) int printf(const char* format, ...);
__declspec(dllimport) int atoi(const char* text);
__declspec(dllimport) size_t strlen(const char* text);
__declspec(dllimport) void exit(int code);
__declspec(dllimport) int fflush(void* stream);
__declspec(dllimport) int __getmainargs(int* argc, char*** argv, char*** env, int glob,
                                        int* startup);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);

/* The Microsoft ABI's mark that the program uses floating point; the C
 * runtime's start-up code would define it. */
int _fltused = 0;

enum {
    F_LINK_KEY = 2,
    F_DIRECTION = 74,
    F_HEDGE = 90,
    F_INSTRUMENT = 98,
    F_VOLUME = 108,
    F_OFFSET = 133,
    F_ORDER_REF = 144,
    F_PARTICIPANT = 146,
    F_PASSWORD = 150,
    F_VERSION = 155,
    F_FLOW = 185,
    F_PRICE = 200,
    F_USER = 221
};
enum { PID_ORDER = 3, PID_LOGIN = 22, PID_LOGOUT = 23, RSP_ORDER = 0x10000 + 3 };

/* Set by the receive callback on the library's thread, read by the main one. */
static atomic_int g_acknowledged;

static int OnReceive(void* arg, ExchangeConnection* conn, MsgPackage* pkg) {
    (void)arg;
    (void)conn;
    if (API_GetPID(pkg) == RSP_ORDER) atomic_store(&g_acknowledged, 1);
    return 0;
}

static void SetText(MsgPackage* pkg, int id, const char* text) {
    API_SFString(pkg, id, text, (int)strlen(text));
}

static int Trade(ExchangeConnection* conn, const char* link_key) {
    MsgPackage* pkg = API_AllocPackage();
    MsgPackage* answer = NULL;
    int rc, i;
    API_SetPID(pkg, PID_LOGIN);
    SetText(pkg, F_USER, "demo");
    SetText(pkg, F_PASSWORD, "demo-pass");
    SetText(pkg, F_PARTICIPANT, "0001");
    SetText(pkg, F_LINK_KEY, link_key);
    SetText(pkg, F_VERSION, "3");
    API_SFInt(pkg, F_FLOW, 0);
    rc = API_Login(conn, pkg, 5.0, &answer);
    API_FreePackage(pkg);
    printf("login -> %d\n", rc);
    if (rc != NELU_OK) return 1;

    pkg = API_AllocPackage();
    API_SetPID(pkg, PID_ORDER);
    SetText(pkg, F_INSTRUMENT, "IF2601");
    SetText(pkg, F_USER, "demo");
    SetText(pkg, F_PARTICIPANT, "0001");
    SetText(pkg, F_ORDER_REF, "1");
    API_SFDouble(pkg, F_PRICE, 3900.0, 4);
    API_SFDouble(pkg, F_VOLUME, 1, 4);
    API_SFInt(pkg, F_DIRECTION, '0');
    API_SFInt(pkg, F_OFFSET, '0');
    API_SFInt(pkg, F_HEDGE, '1');
    rc = API_Send(conn, pkg);
    API_FreePackage(pkg);
    printf("send order -> %d\n", rc);
    for (i = 0; rc == NELU_OK && i < 500 && !atomic_load(&g_acknowledged); ++i) Sleep(10);

    pkg = API_AllocPackage();
    API_SetPID(pkg, PID_LOGOUT);
    SetText(pkg, F_USER, "demo");
    SetText(pkg, F_PARTICIPANT, "0001");
    API_SFInt(pkg, F_FLOW, 0);
    printf("logout -> %d\n", API_Logout(conn, pkg, 5.0, &answer));
    API_FreePackage(pkg);
    return atomic_load(&g_acknowledged) ? 0 : 1;
}

static int ClientMain(int argc, char** argv) {
    char text[64];
    char version[16];
    unsigned size = sizeof version;
    ExchangeConnection* conn;
    int port = argc > 1 ? atoi(argv[1]) : 0;
    int rc;
    if (port <= 0 || argc < 3) {
        printf("usage: msvc_client <port> <link-key>\n");
        return 2;
    }
    if (API_Init(".") != 1) return 1;
    API_GetVersion(version, &size);
    printf("NeluFTDAPI %s, linked through NeluFTDAPI.lib\n", version);
    conn = API_CreateExchgConnection(1, 1, 0, -1, -1, 1);
    if (conn == NULL) return 1;
    API_SetRecvCallBack(conn, OnReceive, NULL);
    rc = API_Connect(conn, "127.0.0.1", port, 3000, text);
    printf("connect -> %d\n", rc);
    if (rc == NELU_OK) rc = Trade(conn, argv[2]);
    API_DisConnect(conn);
    API_FreeExchgConnection(conn);
    API_Stop();
    printf(rc == 0 ? "order acknowledged\n" : "no acknowledgement\n");
    return rc;
}

/* The entry point in place of the C runtime's start-up code. */
void __cdecl nelu_client_entry(void) {
    int argc = 0, startup = 0;
    char** argv = NULL;
    char** env = NULL;
    __getmainargs(&argc, &argv, &env, 0, &startup);
    int rc = ClientMain(argc, argv);
    /* The output is in the log before the process starts to end. */
    fflush(NULL);
    exit(rc);
}
