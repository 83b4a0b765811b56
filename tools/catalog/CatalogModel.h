#pragma once

// The catalogue's model, shared by its writers (CatalogText.cpp,
// CatalogJson.cpp, CatalogMarkdown.cpp, CatalogHeader.cpp): the records as
// the catalogue shows them, read once from the library's tables, the names
// of messages and the helpers every writer uses.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ftd/FtdRecords.h"
#include "ftd/MessageTables.h"
#include "tools/catalog/Catalog.h"

namespace catalog::detail {

// ---- Records, as the catalogue shows them ----

struct Member {
    unsigned offset = 0;
    unsigned width = 0;
    std::string encoding;  // JSON key
    std::string shown;     // "text 20", "decimal 12.4"
    int decimals = -1;
    int field = -1;  // -1: no field (spare, fixed content)
    std::string setAs;
    std::string absentWrites;
    std::string note;
};

struct Record {
    std::string key;  // "item:0x3050", "tag:0xC3"
    uint32_t id = 0;
    std::string kind;  // "item" or "extension_tag"
    std::string name;
    bool typed = false;
    unsigned size = 0;
    std::string note;
    std::vector<Member> members;
};

struct Model {
    std::vector<Record> records;  // the message records in item id order, then the login tag
    const Record* Find(const RecordDesc* d) const {
        for (const Record& r : records)
            if (r.name == d->name) return &r;
        return nullptr;
    }
    const Record* FindKey(const std::string& key) const {
        for (const Record& r : records)
            if (r.key == key) return &r;
        return nullptr;
    }
};

const Model& TheModel();

// ---- Messages ----

const char* SentBy(int pid);
const char* DeliveredTo(unsigned tid);
std::string RequestRole(int pid);
std::string ResponseRole(const ResponseRoute& r);
// The record of a request, or null (the link negotiation is a raw frame).
const Record* RequestRecord(int pid);
std::vector<int> AllRequestPids();

// Fields of the link negotiation request, which is a raw frame, not a record.
extern const unsigned kNegotiationFields[4];

// The messages one PID argument selects.
struct Selection {
    std::vector<int> requests;        // request PIDs, session ones included
    std::vector<unsigned> responses;  // TIDs
    bool all = true;
};
std::optional<Selection> Select(std::optional<long> pid);

// ---- Helpers of the writers ----

std::string Hex(unsigned v, int digits = 4);
std::string ItemKey(uint32_t id);
const char* TypeName(unsigned code);
// The fields a package of `route` can carry when it reaches the caller.
std::vector<unsigned> DeliveredFields(const ResponseRoute& route);

void Line(std::string& out, const char* fmt, auto... args) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
}

// ---- The writers, one file each ----

void WriteText(std::string& out, const Selection& s);
void WriteJson(std::string& out, const Selection& s);
void WriteMarkdown(std::string& out, const Selection& s);
void WriteHeader(std::string& out);

}  // namespace catalog::detail
