#include "support/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "support/errors.h"
#include "support/text.h"

namespace support {
namespace {

// The OpenSSL crypto library is opened on first use rather than linked: the
// hook starts a process per tool call, and mapping and relocating the shared
// library costs every call several milliseconds, although few calls need a
// digest. When the network code has loaded it already, the same copy is used.
#define QUELT_STRINGIFY_INNER(value) #value
#define QUELT_STRINGIFY(value) QUELT_STRINGIFY_INNER(value)
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so." QUELT_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Crypto {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    std::string error;
};

const Crypto& crypto() {
    static const Crypto loaded = [] {
        Crypto result;
        void* library = ::dlopen(CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            result.digest = reinterpret_cast<decltype(&EVP_Digest)>(::dlsym(library, "EVP_Digest"));
            result.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(::dlsym(library, "EVP_sha256"));
        }
        if (result.digest == nullptr || result.sha256 == nullptr) {
            const char* why = ::dlerror();
            result.error = std::string("the OpenSSL crypto library (") + CRYPTO_LIBRARY +
                           ") cannot be loaded: " + (why != nullptr ? why : "unknown error");
        }
        return result;
    }();
    return loaded;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
    const Crypto& library = crypto();
    if (!library.error.empty()) throw ValueError(library.error);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (library.digest(text.data(), text.size(), digest, &length, library.sha256(), nullptr) != 1) {
        throw ValueError("SHA-256 digest failed");
    }
    return hex_digits(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace support
