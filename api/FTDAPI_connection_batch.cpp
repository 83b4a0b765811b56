// Many packages sent through one call: each is built from its packed fields
// into the caller's package and handed to API_Send. An interpreter binding
// then crosses into the library (and gives up its interpreter lock) once per
// batch instead of a few times per member and per package.
#include <cstdint>
#include <cstring>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"

namespace {

constexpr int kMalformed = -3;
constexpr size_t kHeader = 8;  // i32 PID, u32 size of the entries

uint32_t U32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Every record's header inside `size` bytes: a malformed batch sends nothing.
bool Framed(const unsigned char* in, size_t size) {
    size_t at = 0;
    while (at < size) {
        if (size - at < kHeader) return false;
        const uint32_t n = U32(in + at + 4);
        if (n > size - at - kHeader) return false;
        at += kHeader + n;
    }
    return true;
}

}  // namespace

extern "C" NELU_API int nelu_send_batch(ExchangeConnection* conn, MsgPackage* pkg,
                                        const unsigned char* in, int size,
                                        NeluBatchResult* result) {
    if (result != nullptr) *result = NeluBatchResult{0, -1};
    if (conn == nullptr || pkg == nullptr || (in == nullptr && size > 0))
        return NELU_ERR_NULL_ARGUMENT;
    const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
    if (!Framed(in, total)) return kMalformed;
    return Guard(__func__, static_cast<int>(NELU_ERR_WRITE_BUFFER), [&] {
        int sent = 0;
        for (size_t at = 0; at < total;) {
            int32_t pid;
            std::memcpy(&pid, in + at, sizeof pid);
            const uint32_t n = U32(in + at + 4);
            API_ClearAll(pkg);
            API_SetPID(pkg, pid);
            int stored = 0;
            int rc =
                nelu_package_set_fields(pkg, in + at + kHeader, static_cast<int>(n), 0, &stored);
            if (rc != 0) {
                if (result != nullptr) *result = NeluBatchResult{sent, stored};
                return rc;
            }
            rc = API_Send(conn, pkg);
            if (rc != 0) {
                if (result != nullptr) *result = NeluBatchResult{sent, -1};
                return rc;
            }
            if (result != nullptr) result->sent = ++sent;
            at += kHeader + n;
        }
        return 0;
    });
}
