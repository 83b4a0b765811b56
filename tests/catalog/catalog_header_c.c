/* The catalogue header as a strict C99 program sees it. */
#include <stddef.h>

#include "NeluFTDCatalog.h"

struct CMember {
    unsigned record;
    const char* name;
    unsigned offset, width;
    const char* encoding;
    int field;
};

#define MEMBER_ROW(rec, name, off, w, enc, fid) {rec, name, off, w, enc, fid},
static const struct CMember kMembers[] = {NELU_CATALOG_MEMBERS(MEMBER_ROW)};
#undef MEMBER_ROW

int nelu_catalog_c_member_count(void);
int nelu_catalog_c_member_count(void) {
    return (int)(sizeof kMembers / sizeof kMembers[0]);
}

/* The record name and offset of the first member that carries `field` in
 * record `record`, or null. */
const char* nelu_catalog_c_member(unsigned record, int field, unsigned* offset);
const char* nelu_catalog_c_member(unsigned record, int field, unsigned* offset) {
    size_t i;
    for (i = 0; i < sizeof kMembers / sizeof kMembers[0]; ++i) {
        if (kMembers[i].record == record && kMembers[i].field == field) {
            *offset = kMembers[i].offset;
            return kMembers[i].name;
        }
    }
    return NULL;
}

const char* nelu_catalog_c_field_name(int id);
const char* nelu_catalog_c_field_name(int id) {
#define FIELD_ROW(fid, name) \
    case fid:                \
        return name;
    switch (id) { NELU_CATALOG_FIELDS(FIELD_ROW) }
#undef FIELD_ROW
    return NULL;
}
