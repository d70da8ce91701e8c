#pragma once
// The OpenSSL crypto library, opened on first use rather than linked: every
// hook call is a fresh process, and mapping, relocating and initialising the
// shared library costs each one several milliseconds, although only the
// release signature check needs it. When the HTTP module has loaded the
// library already, the same copy is used.

#include <openssl/evp.h>

#include <string>

namespace support {

// The functions the program calls, each by its OpenSSL name.
#define QUELT_CRYPTO_FUNCTIONS(F)                                                                              \
    F(EVP_DigestSign) F(EVP_DigestSignInit) F(EVP_DigestVerify) F(EVP_DigestVerifyInit) F(EVP_MD_CTX_free)     \
    F(EVP_MD_CTX_new) F(EVP_PKEY_free) F(EVP_PKEY_get_raw_public_key) F(EVP_PKEY_new_raw_private_key)           \
    F(EVP_PKEY_new_raw_public_key)

struct CryptoLibrary {
#define QUELT_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    QUELT_CRYPTO_FUNCTIONS(QUELT_CRYPTO_MEMBER)
#undef QUELT_CRYPTO_MEMBER
};

// The loaded library. Raises ValueError naming the library when it cannot be
// loaded or lacks one of the functions.
const CryptoLibrary& crypto_library();

}  // namespace support
