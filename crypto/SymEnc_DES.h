#pragma once

#include "crypto/SymEnc.h"
#include "crypto/des.h"

// The DES-based link cipher: ECB over whole 8-byte blocks, each block going
// through two DES steps under the raw and the substituted key; the length
// mod 8 tail bytes are only substituted. Output length equals input length.
class SymEnc_DES final : public SymEnc {
  public:
    SymEnc_DES() = default;
    // The key schedules are overwritten before the memory goes back.
    ~SymEnc_DES() override;

    char EncType() const override { return 'D'; }
    size_t BlockSize() const override { return 8; }
    bool WholeBlocksOnly() const override { return false; }
    // Uses the first 8 bytes of `key`; the caller gives at least 8.
    void SetKey(const unsigned char* key, size_t length) override;
    void DoEncrypt(const unsigned char* input, size_t length, unsigned char* output) const override;
    void Decrypt(const unsigned char* input, size_t length, unsigned char* output) const override;

  private:
    // K1 and K4 from the substituted key, K2 and K3 from the raw key.
    des_schedule m_k1{};
    des_schedule m_k2{};
    des_schedule m_k3{};
    des_schedule m_k4{};
};
