// Library frame exports: initialisation, shutdown, version and clock.
#include <lzo/lzoconf.h>

#include <cstring>

#include "NeluFTDAPI.h"
#include "api/ExportGuard.h"
#include "frame/CpuInfo.h"
#include "frame/EventLog.h"
#include "frame/Library.h"
#include "frame/PlatformClock.h"
#include "frame/PlatformInit.h"
#include "frame/TickTimer.h"
#include "frame/TraceFile.h"

extern "C" NELU_API int API_Init(const char* log_dir) {
    return Guard(__func__, 0, [&] {
        if (gb_inited.load() == 1) return 1;
        CPU_COUNT = GetCPUCount();
        CPU_V = GetCpuVendor();
        if (!g_log.InitLog(log_dir)) return 0;
        PublishInnerVersion(PackVersion(kVersionText));
        if (lzo_init() != LZO_E_OK) LogEvent(0, "Init lzo err");
        trace_file::Start();
        if (!platform::StartNetworking()) return 0;
        SetHeartBeatTimer();
        gb_inited.store(1);
        LogEvent(0, "API V%s initialized.", kVersionText);
        return 1;
    });
}

extern "C" NELU_API void API_Stop(void) {
    GuardVoid(__func__, [] {
        if (gb_inited.load() != 1) return;
        LogEvent(0, "API is Stoping!");
        CancelHeartBeatTimer();
        trace_file::Stop();
        platform::StopNetworking();
        g_log.CloseLogfile();
        gb_inited.store(0);
    });
}

extern "C" NELU_API int API_GetVersion(char* buf, unsigned* size) {
    return Guard(__func__, 0, [&] {
        if (buf == nullptr || size == nullptr) return 0;
        constexpr unsigned kNeeded = sizeof kVersionText;  // text and its NUL: 8
        if (*size < kNeeded) {
            *size = kNeeded;
            return -1;
        }
        std::memcpy(buf, kVersionText, kNeeded);
        return static_cast<int>(kNeeded);
    });
}

extern "C" NELU_API int API_Now(tagDateTime* now) {
    return Guard(__func__, -1, [&] {
        if (now == nullptr) return -1;
        platform::WallTime wall;
        std::tm local{};
        if (!platform::ReadWallClock(&wall) || !platform::ToLocalCalendar(wall.sec, &local))
            return -1;
        now->year = static_cast<uint16_t>(local.tm_year + 1900);
        now->month = static_cast<uint8_t>(local.tm_mon + 1);
        now->day = static_cast<uint8_t>(local.tm_mday);
        now->hour = static_cast<uint8_t>(local.tm_hour);
        now->minute = static_cast<uint8_t>(local.tm_min);
        now->second = static_cast<uint8_t>(local.tm_sec);
        now->microsecond = static_cast<uint32_t>(wall.nsec / 1000);
        return 0;
    });
}
