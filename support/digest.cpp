#include "support/digest.h"

#include <openssl/evp.h>

namespace support {

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        hex += DIGITS[digest[index] >> 4];
        hex += DIGITS[digest[index] & 0x0F];
    }
    return hex;
}

}  // namespace support
