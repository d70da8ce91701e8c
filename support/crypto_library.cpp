/*
 * Opens the OpenSSL crypto library at run time and fills a table of function pointers, one for
 * each name in the header's list.
 */
#include "support/crypto_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include "support/errors.h"

namespace support {
namespace {

// The extra level lets the version macro expand before # turns it into text; a major version of 3
// gives "libcrypto.so.3".
#define QUELT_STRINGIFY_INNER(value) #value
#define QUELT_STRINGIFY(value) QUELT_STRINGIFY_INNER(value)
constexpr const char* CRYPTO_LIBRARY = "libcrypto.so." QUELT_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Loaded {
    CryptoLibrary functions;
    std::string error;
};

Loaded load() {
    Loaded result;
    // The handle is never closed, since the function pointers must stay valid until the process
    // ends.
    void* library = ::dlopen(CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    const char* missing = nullptr;
    if (library != nullptr) {
#define QUELT_CRYPTO_LOOKUP(name)                                                              \
    result.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));      \
    if (result.functions.name == nullptr && missing == nullptr) missing = #name;
        QUELT_CRYPTO_FUNCTIONS(QUELT_CRYPTO_LOOKUP)
#undef QUELT_CRYPTO_LOOKUP
    }
    if (library == nullptr || missing != nullptr) {
        const char* why = ::dlerror();
        result.error = std::string("the OpenSSL crypto library (") + CRYPTO_LIBRARY + ") cannot be loaded: " +
                       (why != nullptr ? why : missing != nullptr ? missing : "unknown error");
    }
    return result;
}

}  // namespace

// The static runs load() once, even with several threads calling. A failure is kept too, so later
// calls throw the same error without trying again.
const CryptoLibrary& crypto_library() {
    static const Loaded loaded = load();
    if (!loaded.error.empty()) throw ValueError(loaded.error);
    return loaded.functions;
}

}  // namespace support
