// Writes the seed corpora of the fuzz targets into <dir>/<target>/:
//   nelu_fuzz_seeds tests/fuzz/corpus
// The seeds are the frames, records and packages the tests use: keep-alive
// and negotiation frames, one FTDC frame per response route of the message
// tables with one record of every item kind (plain, compressed, SM4, DES),
// instrument index records, package buffer forms of every field kind, and
// datagrams of the five market-data kinds. Built only in the fuzz build.
#include <lzo/lzoconf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"
#include "ftd/FTDPackage.h"
#include "ftd/MessageTables.h"
#include "marketdata/InstrumentIndex.h"
#include "package/MsgPackage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Must match the key of the fuzz targets.
const unsigned char kKey[16] = {'f', 'u', 'z', 'z', 'k', 'e', 'y', '0',
                                '1', '2', '3', '4', '5', '6', '7', '8'};

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = g_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Prefixed(std::initializer_list<uint8_t> head, const Bytes& body) {
    Bytes b(head);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A record of `size` bytes that the text, number and date members of any
// record read as plausible values: digits, with a few spaces.
Bytes RecordBytes(size_t size, unsigned seed) {
    Bytes b(size);
    for (size_t k = 0; k < size; ++k)
        b[k] = k % 7 == 6 ? ' ' : static_cast<uint8_t>('0' + (k + seed) % 10);
    return b;
}

struct Writers {
    Writers() {
        sm4.SetKey(kKey, sizeof kKey);
        des.SetKey(kKey, sizeof kKey);
        pkgs[2].m_Cipher = &sm4;
        pkgs[3].m_Cipher = &des;
    }
    SymEnc_SM4 sm4;
    SymEnc_DES des;
    // Plain, compressed, SM4, DES (the last compressed too).
    FTDPackage pkgs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // The link-kind byte of the frame and session targets for each writer.
    const uint8_t kind[4] = {0, 0, 1, 2};
};

// Writes one frame with each of the four writers, as a frame seed and as a
// session seed.
// `only` picks one writer (0..3); -1 writes with all four.
void Frames(Writers& w, const std::string& name, const std::function<void(FTDPackage&)>& fill,
            int only = -1) {
    for (int k = 0; k < 4; ++k) {
        if (only >= 0 && k != only) continue;
        FTDPackage& pkg = w.pkgs[k];
        pkg.Clear();
        fill(pkg);
        unsigned char out[FTDPackage::kImageCapacity];
        const uint16_t n = pkg.WriteToBuffer(out, sizeof out);
        if (n == 0) continue;
        const Bytes frame(out, out + n);
        const std::string file = name + "_" + std::to_string(k);
        Write("fuzz_ftd_frame", file, Prefixed({w.kind[k]}, frame));
        // Whole, or in 18-byte pieces.
        const uint8_t piece = (name.size() + static_cast<size_t>(k)) % 2 == 0 ? 0xFF : 1;
        Write("fuzz_session_receive", file, Prefixed({w.kind[k], piece}, frame));
    }
}

void FtdcSeeds(Writers& w) {
    Frames(w, "keepalive", [](FTDPackage& p) {
        p.m_FTDType = kFTDTypeEmpty;
        p.AddTag(4, nullptr, 0);
    });
    for (const uint8_t tagType : {0xC1, 0xC0, 0xC5, 0xC4}) {
        Frames(w, "negotiation_" + std::to_string(tagType), [&](FTDPackage& p) {
            p.m_FTDType = tagType >= 0xC4 ? kFTDTypeNegotiateSM4 : kFTDTypeNegotiateDES;
            const Bytes key = RecordBytes(16, tagType);
            p.AddTag(tagType, key.data(), key.size());
        });
    }
    unsigned seed = 0;
    int writer = 0;
    for (const ResponseRoute& route : ResponseRoutes()) {
        for (const char chain : {'S', 'C'}) {
            Frames(
                w, "tid_" + std::to_string(route.tid) + "_" + chain,
                [&](FTDPackage& p) {
                    p.m_FTDType = kFTDTypeFTDC;
                    p.m_TID = route.tid;
                    p.m_Chain = chain;
                    p.m_SeqNo = 7;
                    if (route.loginTags) {
                        const Bytes tag = RecordBytes(21, seed);
                        p.AddTag(0xC3, tag.data(), tag.size());
                    }
                    for (const ResponseItem& item : route.items) {
                        const Bytes rec = RecordBytes(item.record->size, ++seed);
                        FieldItem fi;
                        fi.fieldId = item.record->fieldId;
                        fi.length = static_cast<uint16_t>(rec.size());
                        fi.data = rec.data();
                        p.AddFieldItem(fi);
                    }
                },
                writer++ % 4);
            if (chain == 'S' && route.tid % 3 != 0) break;  // chained form for some routes only
        }
    }
    // Instrument index records: keys 1 and 2, then combinations 1 and 2.
    for (const uint32_t tid : {kInstrumentIndexTID, kCMBInstrumentIndexTID}) {
        Frames(w, "index_" + std::to_string(tid), [&](FTDPackage& p) {
            p.m_FTDType = kFTDTypeFTDC;
            p.m_TID = tid;
            const uint16_t len = tid == kInstrumentIndexTID ? kInstrumentIndexRecordLen
                                                            : kCMBInstrumentIndexRecordLen;
            for (uint8_t key = 1; key <= 2; ++key) {
                Bytes rec = RecordBytes(len, key);
                rec[0] = 0;
                rec[1] = 0;
                rec[2] = 0;
                rec[3] = key;
                FieldItem fi;
                fi.fieldId = tid;
                fi.length = len;
                fi.data = rec.data();
                p.AddFieldItem(fi);
            }
        });
    }
}

void PackageSeeds() {
    struct Case {
        const char* name;
        int pid;
        void (*fill)(MsgPackage&);
    };
    static const Case kCases[] = {
        {"empty", 3, [](MsgPackage&) {}},
        {"kinds", 100,
         [](MsgPackage& p) {
             p.SFChar(6, 'Y');
             p.SFInt(7, 200);
             p.SFInt(8, 300);
             p.SFInt(9, -1);
             p.SFInt64(261, 1234567890123LL);
             p.SFDouble(21, 12.5, 2);
             p.SFString(3, "ABC", 3);
             tagDateTime dt{2026, 1, 2, 9, 30, 0, 500};
             p.SFDateTime(19, dt);
             p.SFString(1023, "wide", 4);
         }},
        {"long_text", 7,
         [](MsgPackage& p) {
             const std::string text(300, 'x');
             p.SFString(4, text.data(), static_cast<unsigned>(text.size()));
         }},
        {"fixed_layout", 3,
         [](MsgPackage& p) {
             p.SFString(144, "ABC", 3);
             p.SFDouble(200, 12.5, 2);
             p.SFInt(74, 1);
             tagDateTime dt{2026, 3, 7, 9, 5, 0, 0};
             p.SFDateTime(222, dt);
             p.SFDateTime(96, dt);
             p.SFInt64(261, 42);
         }},
    };
    std::vector<unsigned char> out(1 << 16);
    for (const Case& c : kCases) {
        MsgPackage pkg(128);
        pkg.PID(c.pid);
        c.fill(pkg);
        const int n = pkg.WriteToBuf(out.data(), out.size());
        if (n <= 0) continue;
        const Bytes form(out.begin(), out.begin() + n);
        Write("fuzz_package_buffer", c.name, Prefixed({0}, form));
        Write("fuzz_package_buffer", std::string(c.name) + "_received", Prefixed({1}, form));
    }
    // Export call programs: a few deterministic byte strings.
    uint32_t x = 12345;
    for (int k = 0; k < 8; ++k) {
        Bytes b(64 + 48 * k);
        for (auto& v : b) {
            x = x * 1103515245u + 12345u;
            v = static_cast<uint8_t>(x >> 16);
        }
        Write("fuzz_package_api", "program_" + std::to_string(k), b);
    }
}

void DatagramSeeds() {
    for (uint8_t type = 16; type <= 21; ++type) {
        Bytes body;
        for (uint8_t key = 1; key <= 2; ++key) {
            Bytes data = {0x00, 0x02, 0x00, key};  // price scale, instrument index
            for (uint8_t item = 0; item < 12; ++item) {
                data.push_back(static_cast<uint8_t>(item << 4));
                data.push_back(0x00);
                data.push_back(0x30 + item);
                data.push_back(0x10 + key);
            }
            const uint16_t len = static_cast<uint16_t>(data.size() + 2);
            body.push_back(static_cast<uint8_t>(len >> 8));
            body.push_back(static_cast<uint8_t>(len));
            body.insert(body.end(), data.begin(), data.end());
        }
        Bytes dgram = {type, 2, static_cast<uint8_t>(body.size() >> 8),
                       static_cast<uint8_t>(body.size())};
        dgram.insert(dgram.end(), body.begin(), body.end());
        Write("fuzz_udp_datagram", "type_" + std::to_string(type), dgram);
    }
    Write("fuzz_udp_datagram", "empty", Bytes{16, 0, 0, 0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    lzo_init();
    Writers w;
    FtdcSeeds(w);
    PackageSeeds();
    DatagramSeeds();
    return 0;
}
