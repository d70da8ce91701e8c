#pragma once
// The OpenSSL crypto library, opened on first use rather than linked: every
// hook call is a fresh process, and mapping, relocating and initialising the
// shared library costs each one several milliseconds, although only the
// release signature check needs it. When the HTTP module has loaded the
// library already, the same copy is used.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string>

namespace support {

// The functions the program calls, each by its OpenSSL name.
#define QUELT_CRYPTO_FUNCTIONS(F)                                                                                  \
    F(BN_CTX_free) F(BN_CTX_new) F(BN_add) F(BN_add_word) F(BN_bn2lebinpad) F(BN_cmp) F(BN_dec2bn) F(BN_dup)       \
    F(BN_free) F(BN_is_bit_set) F(BN_is_odd) F(BN_is_zero) F(BN_lebin2bn) F(BN_mod_exp) F(BN_mod_mul) F(BN_new)    \
    F(BN_nnmod) F(BN_num_bits) F(BN_rshift) F(BN_set_bit) F(BN_set_word) F(BN_sub) F(BN_sub_word) F(BN_value_one)  \
    F(EVP_DigestFinal_ex) F(EVP_DigestInit_ex) F(EVP_DigestUpdate) F(EVP_MD_CTX_free) F(EVP_MD_CTX_new)             \
    F(EVP_sha512)

struct CryptoLibrary {
#define QUELT_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    QUELT_CRYPTO_FUNCTIONS(QUELT_CRYPTO_MEMBER)
#undef QUELT_CRYPTO_MEMBER
};

// The loaded library. Raises ValueError naming the library when it cannot be
// loaded or lacks one of the functions.
const CryptoLibrary& crypto_library();

}  // namespace support
