// nelu-catalog: prints the message catalogue of this library version.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tools/catalog/Catalog.h"

namespace {

const char kUsage[] =
    "usage: nelu-catalog [--text | --json | --markdown | --header] [--output FILE] [PID]\n"
    "\n"
    "Prints every request the library sends and every response it decodes, with the\n"
    "records they travel in, member by member (field id, dictionary type, encoding,\n"
    "width and decimals, what an absent field becomes), the fields a received package\n"
    "carries and the trigger fields that split answers into packages.\n"
    "\n"
    "  --text       plain text (the default)\n"
    "  --json       JSON, format_version 1; its shape is described in docs/catalog-json.md\n"
    "  --markdown   Markdown (docs/catalog.md is this output)\n"
    "  --header     the C header NeluFTDCatalog.h of named constants\n"
    "  --output F   write to F instead of standard output\n"
    "  PID          only that message: a request PID gives the request and its answer,\n"
    "               0x10000 + TID (or a TID that is no request) gives that response;\n"
    "               decimal or 0x-hexadecimal\n"
    "\n"
    "Exit status: 0, 1 when PID names no message or the output cannot be written,\n"
    "2 for a usage error.\n";

std::optional<long> ParsePid(const char* s) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0' || v < 0) return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    catalog::Format format = catalog::Format::Text;
    std::optional<long> pid;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(a, "--text") == 0) {
            format = catalog::Format::Text;
        } else if (std::strcmp(a, "--json") == 0) {
            format = catalog::Format::Json;
        } else if (std::strcmp(a, "--markdown") == 0) {
            format = catalog::Format::Markdown;
        } else if (std::strcmp(a, "--header") == 0) {
            format = catalog::Format::Header;
        } else if (std::strcmp(a, "--output") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (a[0] != '-' && !pid) {
            pid = ParsePid(a);
            if (!pid) {
                std::fprintf(stderr, "nelu-catalog: not a PID: %s\n", a);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::string text;
    if (!catalog::Write(text, format, pid)) {
        std::fprintf(stderr, "nelu-catalog: no message has PID %ld\n", *pid);
        return 1;
    }
    // Binary mode, so that a generated file is the same on every platform.
    std::FILE* f = output != nullptr ? std::fopen(output, "wb") : stdout;
    if (f == nullptr) {
        std::fprintf(stderr, "nelu-catalog: cannot write %s\n", output);
        return 1;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    return ok ? 0 : 1;
}
