/*
 * Derives Ed25519 public keys, signs and verifies by calling OpenSSL's EVP functions through the
 * object that support::crypto_library() returns. Derivation and signing both start in private_key,
 * which turns a seed into an owned key handle, and they report failure by throwing ValueError.
 * Verification builds its own handles and turns every failure into false. Nothing is kept here
 * between calls: each one makes its own key and, where needed, its own context.
 */
#include "quelt_local/base/ed25519.h"

#include <memory>

#include "support/crypto_library.h"
#include "support/errors.h"

namespace quelt_local::ed25519 {

namespace {

const support::CryptoLibrary& crypto() { return support::crypto_library(); }

// The smart pointer skips its deleter for null, so a handle can be wrapped first and tested for
// failure afterwards.
struct FreeKey {
    void operator()(EVP_PKEY* key) const { crypto().EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { crypto().EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The private key of a seed; throws ValueError for a seed of another length.
Key private_key(std::string_view seed) {
    // Tested before the library is reached, so a wrong length gets this message even where no
    // library can be loaded.
    if (seed.size() != SEED_SIZE) throw support::ValueError("an Ed25519 private key (seed) is 32 bytes");
    Key key(crypto().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
    if (!key) throw support::ValueError("the crypto library refused an Ed25519 private key");
    return key;
}

Context fresh_context() {
    Context context(crypto().EVP_MD_CTX_new());
    if (!context) throw support::ValueError("the crypto library could not make a signing context");
    return context;
}

}  // namespace

std::string public_key(std::string_view seed) {
    const Key key = private_key(seed);
    std::string out(PUBLIC_KEY_SIZE, '\0');
    // Goes in as the room available and comes back as the number of bytes written, hence the
    // second check after the call.
    std::size_t size = out.size();
    if (crypto().EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
        size != PUBLIC_KEY_SIZE) {
        throw support::ValueError("the crypto library gave no Ed25519 public key");
    }
    return out;
}

std::string sign(std::string_view seed, std::string_view message) {
    const Key key = private_key(seed);
    const Context context = fresh_context();
    std::string out(SIGNATURE_SIZE, '\0');
    std::size_t size = out.size();
    // The digest argument stays null because Ed25519 does its own hashing, and the message goes in
    // whole through the one-shot call. The order of the || chain matters: signing runs only once
    // the context is initialised.
    if (crypto().EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        crypto().EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, bytes(message),
                                message.size()) != 1 ||
        size != SIGNATURE_SIZE) {
        throw support::ValueError("the crypto library could not sign with Ed25519");
    }
    return out;
}

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept {
    if (public_key.size() != PUBLIC_KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
    try {
        const Key key(crypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key),
                                                           public_key.size()));
        if (!key) return false;
        // Made directly instead of through fresh_context, so a null context becomes a plain false
        // without a throw.
        const Context context(crypto().EVP_MD_CTX_new());
        if (!context) return false;
        // OpenSSL returns 1 for a valid signature and 0 or a negative number otherwise; comparing
        // with 1 keeps a negative error from counting as true.
        return crypto().EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               crypto().EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message),
                                         message.size()) == 1;
    } catch (...) {
        // No crypto library, or no memory: nothing is verified.
        return false;
    }
}

}  // namespace quelt_local::ed25519
