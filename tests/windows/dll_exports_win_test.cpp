// NeluFTDAPI.dll loads on its own (no runtime DLL beside it) and its export
// table holds exactly the functions of the export list (which the host-side
// checks hold to the public header): no internal name and no variable (the
// version variable is exported on Linux only).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "DeclaredExports.h"
#include "NeluVersion.h"

namespace {

// The names of the export directory of a loaded module.
std::set<std::string> ExportNames(HMODULE module) {
    std::set<std::string> names;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
    return names;
}

TEST(WindowsDll, ExportsExactlyTheDeclaredFunctions) {
    HMODULE dll = LoadLibraryA("NeluFTDAPI.dll");
    ASSERT_NE(dll, nullptr) << "error " << GetLastError();

    const std::set<std::string> declared(std::begin(kDeclaredExports), std::end(kDeclaredExports));
    EXPECT_EQ(std::count_if(declared.begin(), declared.end(),
                            [](const std::string& n) { return n.rfind("API_", 0) == 0; }),
              41);
    const std::set<std::string> exported = ExportNames(dll);
    EXPECT_EQ(exported, declared);
    EXPECT_EQ(GetProcAddress(dll, "API_INNER_VERSION"), nullptr);

    // Each one resolves, and the library answers through them.
    for (const std::string& name : declared)
        EXPECT_NE(GetProcAddress(dll, name.c_str()), nullptr) << name;
    using GetVersionFn = int (*)(char*, unsigned*);
    auto getVersion = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "API_GetVersion")));
    ASSERT_NE(getVersion, nullptr);
    char text[32] = {};
    unsigned size = sizeof text;
    EXPECT_EQ(getVersion(text, &size), static_cast<int>(sizeof NELU_VERSION_TEXT));
    EXPECT_STREQ(text, NELU_VERSION_TEXT);
    FreeLibrary(dll);
}

}  // namespace
