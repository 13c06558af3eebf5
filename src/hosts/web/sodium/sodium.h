// The few libsodium calls the record's hash chain makes, for the web edition, where libsodium
// has no build: the browser's own SHA-256 (Web Crypto) answers them, in web_sha256.js.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Nothing to set up: the browser's hashing is always there in a secure page.
int sodium_init(void);

// One hash being fed; the page keeps the bytes fed so far under `id`.
typedef struct crypto_hash_sha256_state {
  unsigned int id;
} crypto_hash_sha256_state;

int crypto_hash_sha256(unsigned char* out, const unsigned char* in, unsigned long long inlen);
int crypto_hash_sha256_init(crypto_hash_sha256_state* state);
int crypto_hash_sha256_update(crypto_hash_sha256_state* state, const unsigned char* in,
                              unsigned long long inlen);
// Writes the 32 bytes of the hash and forgets the state.
int crypto_hash_sha256_final(crypto_hash_sha256_state* state, unsigned char* out);

#ifdef __cplusplus
}
#endif
