/*
 * Encrypts and decrypts data-file regions with AES-256-XTS, using a key derived from the owner
 * text and a 16-byte salt by PBKDF2-HMAC-SHA256. Init must succeed before Encrypt or Decrypt,
 * because it fills the two 32-byte key halves and creates the reused cipher context. KeyCheck lets
 * a derived key be checked without decrypting data.
 */
#include "data/brv/cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

namespace sums::data::brv {

namespace {
constexpr int kIterations = 20000;
constexpr char kCheckText[] = "sumsdemo data file key check";
}  // namespace

Cipher::~Cipher() {
  if (ctx_) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  // Wipe the derived key from memory.
  OPENSSL_cleanse(key_, sizeof key_);
}

bool Cipher::NewSalt(unsigned char salt[16]) {
  return RAND_bytes(salt, 16) == 1;
}

bool Cipher::Init(const std::string& owner, const unsigned char salt[16]) {
  if (PKCS5_PBKDF2_HMAC(owner.data(), static_cast<int>(owner.size()), salt, 16, kIterations, EVP_sha256(),
                        sizeof key_, key_) != 1)
    return false;
  // XTS refuses two equal key halves; a derived key has them only by a
  // vanishing chance, but make it impossible rather than unlikely.
  if (std::memcmp(key_, key_ + 32, 32) == 0) key_[32] ^= 1;
  if (!ctx_) ctx_ = EVP_CIPHER_CTX_new();
  return ctx_ != nullptr;
}

void Cipher::KeyCheck(unsigned char out[32]) const {
  unsigned int len = 32;
  // The HMAC covers the text without its terminating NUL.
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(kCheckText),
       sizeof kCheckText - 1, out, &len);
}

bool Cipher::Run(bool encrypt, std::uint64_t offset, unsigned char* data, std::size_t size) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  // Each 64-byte unit is tweaked by its own file offset. For example, offset 128 makes the second
  // unit's tweak 192, so a unit can be decrypted alone. Sizes that are not multiples of 64 fail.
  if (!ctx || size % 64 != 0) return false;
  for (std::size_t at = 0; at < size; at += 64) {
    unsigned char tweak[16] = {};
    std::uint64_t unit = offset + at;
    for (int i = 0; i < 8; ++i) tweak[i] = static_cast<unsigned char>(unit >> (8 * i));
    // The tweak changes per unit, so the context is re-initialised each time.
    if (EVP_CipherInit_ex(ctx, EVP_aes_256_xts(), nullptr, key_, tweak, encrypt ? 1 : 0) != 1) return false;
    int outl = 0;
    if (EVP_CipherUpdate(ctx, data + at, &outl, data + at, 64) != 1 || outl != 64) return false;
    int fin = 0;
    if (EVP_CipherFinal_ex(ctx, data + at + outl, &fin) != 1) return false;
  }
  return true;
}

bool Cipher::Encrypt(std::uint64_t offset, unsigned char* data, std::size_t size) {
  return Run(true, offset, data, size);
}
bool Cipher::Decrypt(std::uint64_t offset, unsigned char* data, std::size_t size) {
  return Run(false, offset, data, size);
}

}  // namespace sums::data::brv
