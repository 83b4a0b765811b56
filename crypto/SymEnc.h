#pragma once

#include <cstddef>
#include <memory>

// The cipher of an enciphered link. The FTD codec and the session encipher
// and decipher buffers through this interface without knowing which cipher
// the link negotiated.
//
// Threads: SetKey must not run while another thread uses the object. The
// transforms change nothing in the object, so any number of them may run at
// the same time on one object (the sending package, the heartbeat sender and
// the receiving package share the link's cipher).
class SymEnc {
  public:
    virtual ~SymEnc() = default;

    // 'D' for the DES-based cipher, 'S' for SM4.
    virtual char EncType() const = 0;
    // Bytes per cipher block: 8 for the DES-based cipher, 16 for SM4.
    virtual size_t BlockSize() const = 0;
    // True when the cipher works on whole blocks only (SM4): enciphering pads
    // to a whole block and deciphering takes only whole blocks. The DES-based
    // cipher takes any length and keeps it.
    virtual bool WholeBlocksOnly() const = 0;

    // Installs a new key; every key schedule is computed here, so the
    // transforms only run blocks. May be called again to replace the key.
    virtual void SetKey(const unsigned char* key, size_t length) = 0;

    // Enciphers `length` bytes into `output`, which receives
    // EncryptedLength(length) bytes. `input` and `output` may be the same
    // buffer. Never fails.
    virtual void DoEncrypt(const unsigned char* input, size_t length,
                           unsigned char* output) const = 0;

    // Deciphers `length` bytes into `output` (exactly `length` bytes are
    // written). `input` and `output` may be the same buffer. Never fails;
    // see the cipher for lengths it cannot take.
    virtual void Decrypt(const unsigned char* input, size_t length,
                         unsigned char* output) const = 0;

    // The number of bytes DoEncrypt writes for `length` input bytes: the
    // length itself, or rounded up to whole blocks.
    size_t EncryptedLength(size_t length) const {
        if (!WholeBlocksOnly()) return length;
        const size_t block = BlockSize();
        return (length + block - 1) / block * block;
    }

    // A new cipher of type 'D' or 'S' without a key; null for any other type.
    static std::unique_ptr<SymEnc> Make(char encType);

  protected:
    SymEnc() = default;
    SymEnc(const SymEnc&) = delete;
    SymEnc& operator=(const SymEnc&) = delete;
};
