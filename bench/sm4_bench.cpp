// SM4-CBC of link frames from the two libraries at hand, both directions, on
// the frame sizes that matter (100 to 4,160 bytes, rounded up to whole
// blocks): libcrypto's EVP SM4-CBC in one call per frame against libgcrypt's
// SM4-CBC in one call per frame, each from a fresh IV as the link cipher
// restarts its chain at every frame; and the link cipher (SymEnc_SM4) on the
// same bytes. The ratios in one run tell which library serves which
// direction.
#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/SymEnc_SM4.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

std::vector<unsigned char> Frame(size_t size) {
    std::vector<unsigned char> f((size + 15) / 16 * 16);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>(i * 131 + 7);
    return f;
}

const unsigned char* Iv() {
    static unsigned char iv[16];
    for (unsigned i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(kKey[i] + i);
    return iv;
}

// state.range(0): frame size; state.range(1): 1 to encipher, 0 to decipher.
void BM_Sm4Libcrypto(benchmark::State& state) {
    std::vector<unsigned char> in = Frame(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size());
    const int enc = static_cast<int>(state.range(1));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, Iv(), enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, Iv(), enc);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Sm4Libgcrypt(benchmark::State& state) {
    gcry_check_version(nullptr);
    std::vector<unsigned char> in = Frame(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size());
    const bool enc = state.range(1) != 0;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
        gcry_cipher_setkey(hd, kKey, 16) != 0) {
        state.SkipWithError("no SM4 in libgcrypt");
        return;
    }
    for (auto _ : state) {
        gcry_cipher_setiv(hd, Iv(), 16);
        if (enc)
            gcry_cipher_encrypt(hd, out.data(), out.size(), in.data(), in.size());
        else
            gcry_cipher_decrypt(hd, out.data(), out.size(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    gcry_cipher_close(hd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Sm4LinkCipher(benchmark::State& state) {
    std::vector<unsigned char> in = Frame(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size());
    SymEnc_SM4 cipher;
    cipher.SetKey(kKey, 16);
    const bool enc = state.range(1) != 0;
    for (auto _ : state) {
        if (enc)
            cipher.DoEncrypt(in.data(), in.size(), out.data());
        else
            cipher.Decrypt(in.data(), in.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int enc : {0, 1})
        for (int size : {112, 240, 1024, 4160}) b->Args({size, enc});
    b->ArgNames({"bytes", "enc"});
}

BENCHMARK(BM_Sm4Libcrypto)->Apply(Sizes);
BENCHMARK(BM_Sm4Libgcrypt)->Apply(Sizes);
BENCHMARK(BM_Sm4LinkCipher)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
