/*
 * Example trading client: the life of a trading program against a gateway.
 *
 *   trading_client <gateway-ip> <port> [orders] [market-data-seconds] [log-dir]
 *                  [link-key] [user] [password]
 *
 * It connects with encryption and compression on, negotiates the link, logs
 * in on data flow 0, queries instruments, sends orders and waits for their
 * acknowledgements, logs a second connection in for market data (version 11
 * on flow 2), listens for a few seconds, logs out, frees everything and
 * prints a summary. It uses nothing but the public headers (the exports and
 * the catalogue of named messages, fields and record members).
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "NeluFTDAPI.h"
#include "NeluFTDCatalog.h"

/* Fields the catalogue knows by number only (docs/catalog.md: the order
 * insert record OrderInsertFieldE_TAG and the instrument query record 0x0016);
 * the others come from NeluFTDCatalog.h. */
enum {
    F_EXCHANGE = 117,  /* record 0x0016 +0, text 10 */
    F_ORDER_REF = 144, /* OrderInsertFieldE_TAG +0, text 20 */
    F_DIRECTION = 74,  /* +95, char */
    F_OFFSET = 133,    /* +96, char */
    F_HEDGE = 90,      /* +97, char */
    F_PRICE = 200,     /* +98, decimal 12.4 */
    F_VOLUME = 108     /* +110, decimal 12.4 */
};

/* The characters this client writes into the order's one-byte members, as
 * the gateway simulator reads them (tools/gwsim/README.md, "What the
 * simulator reads in a request"): '0' in 74 is a buy, any other value a
 * sell; 133 and 90 are carried into the trade notice unread. An exchange
 * settles its own values with its members. */
enum { SIM_DIRECTION_BUY = '0', SIM_DIRECTION_SELL = '1', SIM_OFFSET = '0', SIM_HEDGE = '1' };

enum {
    RSP_ORDER = NELU_RECEIVED_PID(NELU_TID_ORDER_INSERT),
    RSP_INSTRUMENTS = NELU_RECEIVED_PID(NELU_TID_INSTRUMENT_QUERY)
};

/* The catalogue's record members, to say where each received field came
 * from. */
struct Member {
    unsigned record;
    const char* name;
    unsigned offset;
    const char* encoding;
    int field;
};
#define MEMBER_ROW(rec, name, off, width, enc, fid) {rec, name, off, enc, fid},
static const struct Member kMembers[] = {NELU_CATALOG_MEMBERS(MEMBER_ROW)};
#undef MEMBER_ROW
struct ResponseRecord {
    int tid;
    unsigned record;
};
#define RESPONSE_ROW(tid, rec, trigger) {tid, rec},
static const struct ResponseRecord kResponseRecords[] = {NELU_CATALOG_RESPONSES(RESPONSE_ROW)};
#undef RESPONSE_ROW

/* The member that field `id` of a received package of PID `pid` was read
 * from, or null. */
static const struct Member* FindMember(int pid, int id) {
    size_t r, m;
    for (r = 0; r < sizeof kResponseRecords / sizeof kResponseRecords[0]; ++r) {
        if (NELU_RECEIVED_PID(kResponseRecords[r].tid) != pid) continue;
        for (m = 0; m < sizeof kMembers / sizeof kMembers[0]; ++m)
            if (kMembers[m].record == kResponseRecords[r].record && kMembers[m].field == id)
                return &kMembers[m];
    }
    return NULL;
}

static const char* FieldName(int id) {
#define FIELD_ROW(fid, name) \
    if (id == (fid)) return name;
    NELU_CATALOG_FIELDS(FIELD_ROW)
#undef FIELD_ROW
    return NULL;
}

#define MAX_PIDS 64
#define MAX_ORDERS 100000

static const char* ResultText(int code) {
#define NELU_TEXT_ROW(name, value, text) \
    case value:                          \
        return #name ": " text;
    switch (code) { NELU_RESULT_CODES(NELU_TEXT_ROW) }
#undef NELU_TEXT_ROW
    return "code sent by the exchange";
}

/* What the callbacks saw; they run on library threads. */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t acked;
    int pids[MAX_PIDS];
    long counts[MAX_PIDS];
    int npids;
    long acks;
    long quotes;
    int instruments_done;
    double sent_us[MAX_ORDERS];
    double rtt_us[MAX_ORDERS];
    long nrtt;
} g = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {0}, {0}, 0, 0, 0, 0, {0}, {0}, 0};

static double NowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

/* Prints a package: PID, then every field as id, type and value, with the
 * record member it was read from where the catalogue knows it. */
static void PrintPackage(const char* title, MsgPackage* pkg) {
    char text[512];
    int id;
    int pid = API_GetPID(pkg);
    printf("  %s: PID %d (0x%X)\n", title, pid, pid);
    for (id = API_FirstField(pkg); id >= 0; id = API_NextField(pkg)) {
        int type = API_GetFieldType(pkg, id);
        int n = API_GFString(pkg, id, text, (int)sizeof text - 1);
        const struct Member* m = FindMember(pid, id);
        const char* name = FieldName(id);
        if (n < 0) n = 0;
        if (n > (int)sizeof text - 1) n = (int)sizeof text - 1;
        text[n] = '\0';
        printf("    field %3d type %d = '%s'", id, type, text);
        if (name != NULL || m != NULL) printf("  <- %s", name != NULL ? name : "");
        if (m != NULL)
            printf("%s%s +%u %s", name != NULL ? ", " : "", m->name, m->offset, m->encoding);
        printf("\n");
    }
}

static int CountPid(int pid) {
    int i;
    for (i = 0; i < g.npids; ++i) {
        if (g.pids[i] == pid) return (int)++g.counts[i];
    }
    if (g.npids < MAX_PIDS) {
        g.pids[g.npids] = pid;
        g.counts[g.npids++] = 1;
    }
    return 1;
}

static int OnReceive(void* arg, ExchangeConnection* conn, MsgPackage* pkg) {
    int pid = API_GetPID(pkg);
    int first;
    (void)conn;
    pthread_mutex_lock(&g.lock);
    first = CountPid(pid) == 1;
    if (pid == RSP_ORDER) {
        char ref[32];
        int n = API_GFString(pkg, F_ORDER_REF, ref, (int)sizeof ref - 1);
        long idx;
        ref[n > 0 && n < (int)sizeof ref ? n : 0] = '\0';
        idx = strtol(ref, NULL, 10);
        ++g.acks;
        if (idx >= 0 && idx < MAX_ORDERS && g.sent_us[idx] > 0 && g.nrtt < MAX_ORDERS) {
            g.rtt_us[g.nrtt++] = NowMicros() - g.sent_us[idx];
            g.sent_us[idx] = 0;
        }
        pthread_cond_signal(&g.acked);
    } else if (pid == RSP_INSTRUMENTS && API_GFChar(pkg, NELU_FID_MORE_FOLLOWS, 'N') == 'N') {
        g.instruments_done = 1;
    }
    if (arg != NULL) ++g.quotes; /* the market-data connection */
    if (first) PrintPackage("first package of its kind", pkg);
    pthread_mutex_unlock(&g.lock);
    return 0;
}

static void OnError(void* arg, ExchangeConnection* conn, int code, const char* text) {
    (void)arg;
    (void)conn;
    printf("  error callback: %d (%s) %s\n", code, ResultText(code), text ? text : "");
}

static void OnClose(void* arg, ExchangeConnection* conn, int code, const char* text) {
    (void)arg;
    (void)conn;
    printf("  close callback: %d %s\n", code, text ? text : "");
}

static int Check(const char* what, int code) {
    printf("%-28s -> %d (%s)\n", what, code, ResultText(code));
    return code;
}

/* After a failed call: what the connection says about it. */
static void Explain(ExchangeConnection* conn) {
    char text[256];
    if (nelu_last_error(conn, text, (int)sizeof text) != 0) printf("  last error: %s\n", text);
    if (nelu_close_reason(conn, text, (int)sizeof text) != NELU_CLOSE_NONE)
        printf("  last close: %s\n", text);
}

/* `tag` comes back as the receive callback's argument: non-null marks the
 * market-data connection. */
static ExchangeConnection* Open(const char* host, int port, void* tag) {
    char text[64];
    ExchangeConnection* conn = API_CreateExchgConnection(1, 1, 0, -1, -1, 1);
    if (conn == NULL) return NULL;
    API_SetRecvCallBack(conn, OnReceive, tag);
    API_SetErrorCallBack(conn, OnError, NULL);
    API_SetCloseCallBack(conn, OnClose, NULL);
    if (Check("connect", API_Connect(conn, host, port, 3000, text)) != 0) {
        Explain(conn);
        API_FreeExchgConnection(conn);
        return NULL;
    }
    return conn;
}

static const char* g_linkKey = "demo-link-key";
static const char* g_user = "demo";
static const char* g_password = "demo-pass";

static int Login(ExchangeConnection* conn, const char* version, int flow) {
    MsgPackage* req = API_AllocPackage();
    MsgPackage* rsp = NULL;
    int rc;
    API_SetPID(req, NELU_PID_LOGIN);
    API_SFString(req, NELU_FID_USER_ID, g_user, (int)strlen(g_user));
    /* the simulator reads the password from slot 150 */
    API_SFString(req, NELU_FID_LOGIN_SLOT_150, g_password, (int)strlen(g_password));
    API_SFString(req, NELU_FID_LOGIN_SLOT_146, "0001", 4);
    API_SFString(req, NELU_FID_LINK_KEY, g_linkKey, (int)strlen(g_linkKey));
    API_SFString(req, NELU_FID_PROTOCOL_VERSION, version, (int)strlen(version));
    API_SFInt(req, NELU_FID_DATA_FLOW, flow);
    rc = Check(flow == 0 ? "login, flow 0" : "login, market data flow 2",
               API_Login(conn, req, 5.0, &rsp));
    if (rsp != NULL) PrintPackage("login answer", rsp);
    if (rc != 0) Explain(conn);
    API_FreePackage(req);
    return rc;
}

static void Logout(ExchangeConnection* conn, int flow) {
    MsgPackage* req = API_AllocPackage();
    MsgPackage* rsp = NULL;
    API_SetPID(req, NELU_PID_LOGOUT);
    API_SFString(req, NELU_FID_USER_ID, g_user, (int)strlen(g_user));
    API_SFString(req, NELU_FID_LOGIN_SLOT_146, "0001", 4);
    API_SFInt(req, NELU_FID_DATA_FLOW, flow);
    Check("logout", API_Logout(conn, req, 5.0, &rsp));
    API_FreePackage(req);
}

static int CompareDouble(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    const char* host = argc > 1 ? argv[1] : "127.0.0.1";
    int port = argc > 2 ? atoi(argv[2]) : 0;
    long orders = argc > 3 ? atol(argv[3]) : 200;
    int md_seconds = argc > 4 ? atoi(argv[4]) : 3;
    const char* log_dir = argc > 5 ? argv[5] : ".";
    const char* link_key = argc > 6 ? argv[6] : "demo-link-key";
    const char* user = argc > 7 ? argv[7] : "demo";
    const char* password = argc > 8 ? argv[8] : "demo-pass";
    ExchangeConnection* trade;
    ExchangeConnection* md;
    MsgPackage* pkg;
    long i, sent = 0;
    double deadline;
    char version[16];
    unsigned vsize = sizeof version;

    if (port <= 0 || orders < 0 || orders > MAX_ORDERS) {
        fprintf(stderr,
                "usage: %s <gateway-ip> <port> [orders<=%d] [md-seconds] [log-dir] [link-key] "
                "[user] [password]\n",
                argv[0], MAX_ORDERS);
        return 2;
    }
    g_linkKey = link_key;
    g_user = user;
    g_password = password;
    if (API_Init(log_dir) != 1) {
        fprintf(stderr, "API_Init failed for log directory %s\n", log_dir);
        return 1;
    }
    API_GetVersion(version, &vsize);
    printf("NeluFTDAPI %s, gateway %s:%d\n", version, host, port);

    trade = Open(host, port, NULL);
    if (trade == NULL || Login(trade, "3", 0) != 0) return 1;

    /* Instruments: one query, an answer of several packages (field 6). */
    pkg = API_AllocPackage();
    API_SetPID(pkg, NELU_PID_INSTRUMENT_QUERY);
    API_SFString(pkg, F_EXCHANGE, "SIMEX", 5);
    Check("query instruments", API_Send(trade, pkg));
    API_FreePackage(pkg);
    for (deadline = NowMicros() + 3e6; NowMicros() < deadline;) {
        int done;
        pthread_mutex_lock(&g.lock);
        done = g.instruments_done;
        pthread_mutex_unlock(&g.lock);
        if (done) break;
        usleep(1000);
    }

    /* Orders: the package is in fixed-layout form (PID 3), reused each time. */
    pkg = API_AllocPackage();
    API_SetPID(pkg, NELU_PID_ORDER_INSERT);
    API_SFString(pkg, NELU_FID_INSTRUMENT_ID, "IF2601", 6);
    API_SFString(pkg, NELU_FID_USER_ID, g_user, (int)strlen(g_user));
    API_SFString(pkg, NELU_FID_LOGIN_SLOT_146, "0001", 4);
    API_SFDouble(pkg, F_PRICE, 3900.0, 4); /* a buy above the last price fills */
    API_SFDouble(pkg, F_VOLUME, 1, 4);
    API_SFInt(pkg, F_DIRECTION, SIM_DIRECTION_BUY);
    API_SFInt(pkg, F_OFFSET, SIM_OFFSET);
    API_SFInt(pkg, F_HEDGE, SIM_HEDGE);
    for (i = 0; i < orders; ++i) {
        char ref[24];
        int rc, n = snprintf(ref, sizeof ref, "%ld", i);
        API_SFString(pkg, F_ORDER_REF, ref, n);
        for (;;) {
            pthread_mutex_lock(&g.lock);
            g.sent_us[i] = NowMicros();
            pthread_mutex_unlock(&g.lock);
            rc = API_Send(trade, pkg);
            if (rc != NELU_ERR_NO_CREDIT) break;
            usleep(20); /* all credits in use: wait for an answer */
        }
        if (rc != 0) {
            Check("send order", rc);
            break;
        }
        ++sent;
        /* One order in flight at a time, so the round trip is the link's and
         * not a queue's; a real program would not wait here. */
        pthread_mutex_lock(&g.lock);
        while (g.acks < sent) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += 2;
            if (pthread_cond_timedwait(&g.acked, &g.lock, &until) != 0) break;
        }
        pthread_mutex_unlock(&g.lock);
    }
    API_FreePackage(pkg);
    for (deadline = NowMicros() + 5e6; NowMicros() < deadline;) {
        long acks;
        pthread_mutex_lock(&g.lock);
        acks = g.acks;
        pthread_mutex_unlock(&g.lock);
        if (acks >= sent) break;
        usleep(1000);
    }
    printf("orders sent %ld\n", sent);

    /* Market data: a second connection, version 11 on flow 2. */
    md = Open(host, port, &g);
    if (md != NULL && Login(md, "11", 2) == 0) {
        printf("receiving market data for %d s\n", md_seconds);
        sleep((unsigned)md_seconds);
        Logout(md, 2);
    }
    Logout(trade, 0);
    if (md != NULL) {
        API_DisConnect(md);
        API_FreeExchgConnection(md);
    }
    API_DisConnect(trade);
    API_FreeExchgConnection(trade);

    pthread_mutex_lock(&g.lock);
    printf("\nSummary\n  packages received by PID:\n");
    for (i = 0; i < g.npids; ++i)
        printf("    PID %7d (0x%05X): %ld\n", g.pids[i], g.pids[i], g.counts[i]);
    printf("  orders sent %ld, acknowledged %ld\n", sent, g.acks);
    if (g.nrtt > 0) {
        qsort(g.rtt_us, (size_t)g.nrtt, sizeof g.rtt_us[0], CompareDouble);
        printf("  order -> acknowledgement round trip (us): median %.1f, p99 %.1f, max %.1f\n",
               g.rtt_us[g.nrtt / 2], g.rtt_us[(g.nrtt * 99) / 100], g.rtt_us[g.nrtt - 1]);
    }
    printf("  market-data packages received %ld\n", g.quotes);
    {
        tagDateTime today; /* the log is named after the day of API_Init */
        API_Now(&today);
        printf("  log file: %s/ftdapi%04d%02d%02d.log\n", log_dir, today.year, today.month,
               today.day);
    }
    pthread_mutex_unlock(&g.lock);
    API_Stop();
    return sent == orders && g.acks >= sent ? 0 : 1;
}
