// Encryption of data file pages (files declared with OWNER and ENCRYPT).
//
// Every 64-byte unit of the page area is encrypted on its own with
// AES-256-XTS, the unit's file offset (64-bit little-endian) as tweak, so a
// unit can be read or rewritten without touching its neighbours. The 64-byte
// XTS key is derived from the OWNER text with PBKDF2-HMAC-SHA256 and a random
// per-file salt kept in the plain file header, together with a key check value
// (HMAC-SHA256 of a fixed text under the derived key): a wrong OWNER is
// detected at open and never used to decode pages. The header itself stays
// plain so that the salt and the change counter can be read before the key is
// known.
//
// Thread-safety: a Cipher is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sums::data::brv {

class Cipher {
 public:
  ~Cipher();
  // Derives the key from `owner` and `salt`. Returns false when the crypto
  // library refuses.
  bool Init(const std::string& owner, const unsigned char salt[16]);
  // The key check value for the header.
  void KeyCheck(unsigned char out[32]) const;
  // Transforms whole 64-byte units in place; `offset` is the file offset of
  // the first unit. Return false on a crypto failure.
  bool Encrypt(std::uint64_t offset, unsigned char* data, std::size_t size);
  bool Decrypt(std::uint64_t offset, unsigned char* data, std::size_t size);

  // Fills `salt` with random bytes; false when no randomness is available.
  static bool NewSalt(unsigned char salt[16]);

 private:
  bool Run(bool encrypt, std::uint64_t offset, unsigned char* data, std::size_t size);
  unsigned char key_[64] = {};
  void* ctx_ = nullptr;
};

}  // namespace sums::data::brv
