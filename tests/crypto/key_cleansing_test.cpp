// A cipher object leaves no key material behind in its memory: not after it
// is destroyed, and not the old key after it is keyed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "crypto/SymEnc_DES.h"
#include "crypto/SymEnc_SM4.h"

namespace {

template <typename Cipher>
struct Storage {
    alignas(Cipher) unsigned char bytes[sizeof(Cipher)];
};

bool Holds(const unsigned char* area, size_t n, const unsigned char* needle, size_t k) {
    return std::search(area, area + n, needle, needle + k) != area + n;
}

// The bytes of `Cipher` keyed with `key` after its vtable pointer: where the
// key schedules or the prepared key live.
template <typename Cipher>
std::string KeyedImage(const std::string& key) {
    Storage<Cipher> s;
    auto* c = new (s.bytes) Cipher;
    c->SetKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    std::string image(reinterpret_cast<const char*>(s.bytes) + sizeof(void*),
                      sizeof(Cipher) - sizeof(void*));
    c->~Cipher();
    return image;
}

// `material(key)` gives a piece of the key material SetKey keeps for `key`.
template <typename Cipher, typename Material>
void ExpectNoKeyLeft(const char* name, Material material) {
    SCOPED_TRACE(name);
    const std::string oldKey = "OldKey-012345678";
    const std::string newKey = "NewKey-987654321";
    const std::string oldMaterial = material(oldKey);
    const std::string newMaterial = material(newKey);
    const auto* oldPiece = reinterpret_cast<const unsigned char*>(oldMaterial.data());
    const auto* newPiece = reinterpret_cast<const unsigned char*>(newMaterial.data());
    const size_t probe = oldMaterial.size();

    Storage<Cipher> s;
    auto* c = new (s.bytes) Cipher;
    c->SetKey(reinterpret_cast<const unsigned char*>(oldKey.data()), oldKey.size());
    ASSERT_TRUE(Holds(s.bytes, sizeof s.bytes, oldPiece, probe)) << "the probe finds a live key";
    c->SetKey(reinterpret_cast<const unsigned char*>(newKey.data()), newKey.size());
    EXPECT_FALSE(Holds(s.bytes, sizeof s.bytes, oldPiece, probe)) << "old key after re-keying";
    c->~Cipher();
    EXPECT_FALSE(Holds(s.bytes, sizeof s.bytes, newPiece, probe)) << "key after destruction";
}

TEST(KeyCleansing, CipherObjectsKeepNoKeyAfterReKeyOrDestruction) {
    // DES: the first 16 bytes of its first key schedule; SM4: the prepared
    // key, the key's first 16 bytes (its round keys live in the block
    // cipher's contexts, which are freed with it).
    ExpectNoKeyLeft<SymEnc_DES>(
        "DES", [](const std::string& key) { return KeyedImage<SymEnc_DES>(key).substr(0, 16); });
    ExpectNoKeyLeft<SymEnc_SM4>("SM4", [](const std::string& key) { return key.substr(0, 16); });
}

}  // namespace
