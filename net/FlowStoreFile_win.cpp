#include <windows.h>

#include <cstdio>

#include "net/FlowStoreFile.h"

namespace flow_store_file {

int Open(const char* path, size_t size, Mapped* out, char* why, size_t whyLen) {
    *out = Mapped{};
    // No sharing at all: a second opener, in this process or another, fails,
    // and the file cannot be deleted or replaced while it is open.
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            std::snprintf(why, whyLen, "%s is in use by another connection or process", path);
        else
            std::snprintf(why, whyLen, "cannot open %s: error %lu", path, err);
        return -1;
    }
    LARGE_INTEGER len{};
    if (!GetFileSizeEx(f, &len)) {
        std::snprintf(why, whyLen, "cannot read %s: error %lu", path, GetLastError());
        CloseHandle(f);
        return -1;
    }
    if (len.QuadPart == 0) {
        out->created = true;
    } else if (static_cast<unsigned long long>(len.QuadPart) != size) {
        std::snprintf(why, whyLen, "%s is not a flow store (%lld bytes)", path,
                      static_cast<long long>(len.QuadPart));
        CloseHandle(f);
        return -1;
    }
    // A mapping of `size` bytes extends an empty file to that size (zeros).
    HANDLE map =
        CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
    if (map == nullptr) {
        std::snprintf(why, whyLen, "cannot map %s: error %lu", path, GetLastError());
        CloseHandle(f);
        return -1;
    }
    void* p = MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (p == nullptr) {
        std::snprintf(why, whyLen, "cannot map %s: error %lu", path, GetLastError());
        CloseHandle(map);
        CloseHandle(f);
        return -1;
    }
    out->data = static_cast<unsigned char*>(p);
    out->size = size;
    out->file = reinterpret_cast<intptr_t>(f);
    out->mapping = reinterpret_cast<intptr_t>(map);
    return 0;
}

void Close(Mapped* m) {
    if (m->data != nullptr) {
        FlushViewOfFile(m->data, m->size);
        UnmapViewOfFile(m->data);
    }
    if (m->mapping != -1) CloseHandle(reinterpret_cast<HANDLE>(m->mapping));
    if (m->file != -1) {
        FlushFileBuffers(reinterpret_cast<HANDLE>(m->file));
        CloseHandle(reinterpret_cast<HANDLE>(m->file));
    }
    *m = Mapped{};
}

bool StillAt(const Mapped& m, const char*) {
    // Opened without delete sharing, the file cannot go away while open.
    return m.file != -1;
}

}  // namespace flow_store_file
