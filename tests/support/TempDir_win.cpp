// The test helpers' temporary directory on Windows: a name made unique by
// the process id, a counter and random bits, created with CreateDirectory,
// which refuses a name that already exists.
#define _CRT_RAND_S
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TempDir.h"

namespace testing_support {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned int noise = 0;
        rand_s(&noise);
        char name[64];
        std::snprintf(name, sizeof name, "nelu-test-%lu-%u-%08x",
                      static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1),
                      noise);
        const std::string candidate = (base / name).string();
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            m_path = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testing_support
