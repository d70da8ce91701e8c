#include "quelt_local/base/ed25519.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "support/crypto_library.h"
#include "support/errors.h"

namespace quelt_local::ed25519 {

namespace {

const support::CryptoLibrary& crypto() { return support::crypto_library(); }

// ---- Integers --------------------------------------------------------------------------

struct FreeNumber {
    void operator()(BIGNUM* number) const { crypto().BN_free(number); }
};
using Number = std::unique_ptr<BIGNUM, FreeNumber>;

struct FreeContext {
    void operator()(BN_CTX* context) const { crypto().BN_CTX_free(context); }
};

Number fresh() {
    Number number(crypto().BN_new());
    if (!number) throw std::bad_alloc();
    return number;
}

Number copy_of(const BIGNUM* from) {
    Number number(crypto().BN_dup(from));
    if (!number) throw std::bad_alloc();
    return number;
}

Number from_word(unsigned long word) {
    Number number = fresh();
    crypto().BN_set_word(number.get(), word);
    return number;
}

Number from_little_endian(std::string_view bytes) {
    Number number(crypto().BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()), nullptr));
    if (!number) throw std::bad_alloc();
    return number;
}

std::string to_little_endian(const BIGNUM* number, int size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    crypto().BN_bn2lebinpad(number, reinterpret_cast<unsigned char*>(bytes.data()), size);
    return bytes;
}

// Arithmetic that always leaves the non-negative residue.
class Arithmetic {
public:
    Arithmetic() : context_(crypto().BN_CTX_new()) {
        if (!context_) throw std::bad_alloc();
    }
    Number mul(const BIGNUM* a, const BIGNUM* b, const BIGNUM* modulus) {
        Number result = fresh();
        crypto().BN_mod_mul(result.get(), a, b, modulus, context_.get());
        return result;
    }
    Number add(const BIGNUM* a, const BIGNUM* b, const BIGNUM* modulus) {
        Number result = fresh();
        crypto().BN_add(result.get(), a, b);
        crypto().BN_nnmod(result.get(), result.get(), modulus, context_.get());
        return result;
    }
    Number sub(const BIGNUM* a, const BIGNUM* b, const BIGNUM* modulus) {
        Number result = fresh();
        crypto().BN_sub(result.get(), a, b);
        crypto().BN_nnmod(result.get(), result.get(), modulus, context_.get());
        return result;
    }
    Number power(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
        Number result = fresh();
        crypto().BN_mod_exp(result.get(), base, exponent, modulus, context_.get());
        return result;
    }
    Number reduce(const BIGNUM* a, const BIGNUM* modulus) {
        Number result = fresh();
        crypto().BN_nnmod(result.get(), a, modulus, context_.get());
        return result;
    }

private:
    std::unique_ptr<BN_CTX, FreeContext> context_;
};

// ---- Curve constants ---------------------------------------------------------------------

struct Point {
    Number x, y, z, t;
};

struct Curve {
    Number p;        // 2^255 - 19
    Number l;        // 2^252 + 27742317777372353535851937790883648493
    Number d;        // -121665 / 121666 mod p
    Number two_d;    // 2d mod p
    Number sqrt_m1;  // 2^((p-1)/4) mod p
    Number p_minus_2;
    Number p_plus_3_over_8;
    Point base;      // B
};

std::optional<Number> recover_x(Arithmetic& math, const Curve& curve, const BIGNUM* y, int sign);

// Worked out on first use from the formulas, once per process.
const Curve& curve() {
    static const Curve value = [] {
        Arithmetic math;
        Curve c;
        c.p = fresh();
        crypto().BN_set_bit(c.p.get(), 255);
        crypto().BN_sub_word(c.p.get(), 19);
        BIGNUM* l = nullptr;
        crypto().BN_dec2bn(&l, "27742317777372353535851937790883648493");
        c.l = Number(l);
        Number power_252 = fresh();
        crypto().BN_set_bit(power_252.get(), 252);
        crypto().BN_add(c.l.get(), c.l.get(), power_252.get());
        c.p_minus_2 = copy_of(c.p.get());
        crypto().BN_sub_word(c.p_minus_2.get(), 2);
        c.p_plus_3_over_8 = copy_of(c.p.get());
        crypto().BN_add_word(c.p_plus_3_over_8.get(), 3);
        crypto().BN_rshift(c.p_plus_3_over_8.get(), c.p_plus_3_over_8.get(), 3);
        Number minus = math.sub(from_word(0).get(), from_word(121665).get(), c.p.get());
        Number inverse = math.power(from_word(121666).get(), c.p_minus_2.get(), c.p.get());
        c.d = math.mul(minus.get(), inverse.get(), c.p.get());
        c.two_d = math.add(c.d.get(), c.d.get(), c.p.get());
        Number quarter = copy_of(c.p.get());
        crypto().BN_sub_word(quarter.get(), 1);
        crypto().BN_rshift(quarter.get(), quarter.get(), 2);
        c.sqrt_m1 = math.power(from_word(2).get(), quarter.get(), c.p.get());
        Number gy = math.mul(from_word(4).get(), math.power(from_word(5).get(), c.p_minus_2.get(), c.p.get()).get(),
                             c.p.get());
        Number gx = *recover_x(math, c, gy.get(), 0);
        Number gt = math.mul(gx.get(), gy.get(), c.p.get());
        c.base = Point{std::move(gx), std::move(gy), from_word(1), std::move(gt)};
        return c;
    }();
    return value;
}

// ---- Points ----------------------------------------------------------------------------

Point neutral() { return Point{from_word(0), from_word(1), from_word(1), from_word(0)}; }

Point copy_point(const Point& point) {
    return Point{copy_of(point.x.get()), copy_of(point.y.get()), copy_of(point.z.get()), copy_of(point.t.get())};
}

// RFC 8032 section 5.1.4, the unified formulas (also for doubling).
Point add(Arithmetic& math, const Point& a, const Point& b) {
    const Curve& c = curve();
    const BIGNUM* p = c.p.get();
    Number first = math.mul(math.sub(a.y.get(), a.x.get(), p).get(), math.sub(b.y.get(), b.x.get(), p).get(), p);
    Number second = math.mul(math.add(a.y.get(), a.x.get(), p).get(), math.add(b.y.get(), b.x.get(), p).get(), p);
    Number third = math.mul(math.mul(a.t.get(), c.two_d.get(), p).get(), b.t.get(), p);
    Number fourth = math.mul(math.add(a.z.get(), a.z.get(), p).get(), b.z.get(), p);
    Number e = math.sub(second.get(), first.get(), p);
    Number f = math.sub(fourth.get(), third.get(), p);
    Number g = math.add(fourth.get(), third.get(), p);
    Number h = math.add(second.get(), first.get(), p);
    return Point{math.mul(e.get(), f.get(), p), math.mul(g.get(), h.get(), p), math.mul(f.get(), g.get(), p),
                 math.mul(e.get(), h.get(), p)};
}

// Right-to-left double-and-add.
Point multiply(Arithmetic& math, const BIGNUM* scalar, const Point& point) {
    Point result = neutral();
    Point addend = copy_point(point);
    int bits = crypto().BN_num_bits(scalar);
    for (int bit = 0; bit < bits; ++bit) {
        if (crypto().BN_is_bit_set(scalar, bit)) result = add(math, result, addend);
        addend = add(math, addend, addend);
    }
    return result;
}

bool equal(Arithmetic& math, const Point& a, const Point& b) {
    const BIGNUM* p = curve().p.get();
    if (crypto().BN_cmp(math.mul(a.x.get(), b.z.get(), p).get(), math.mul(b.x.get(), a.z.get(), p).get()) != 0)
        return false;
    return crypto().BN_cmp(math.mul(a.y.get(), b.z.get(), p).get(), math.mul(b.y.get(), a.z.get(), p).get()) == 0;
}

// RFC 8032 section 5.1.3, steps 2 to 4.
std::optional<Number> recover_x(Arithmetic& math, const Curve& c, const BIGNUM* y, int sign) {
    const BIGNUM* p = c.p.get();
    if (crypto().BN_cmp(y, p) >= 0) return std::nullopt;
    Number y2 = math.mul(y, y, p);
    Number numerator = math.sub(y2.get(), crypto().BN_value_one(), p);
    Number denominator = math.add(math.mul(c.d.get(), y2.get(), p).get(), crypto().BN_value_one(), p);
    Number x2 = math.mul(numerator.get(), math.power(denominator.get(), c.p_minus_2.get(), p).get(), p);
    if (crypto().BN_is_zero(x2.get())) {
        if (sign == 1) return std::nullopt;
        return from_word(0);
    }
    Number x = math.power(x2.get(), c.p_plus_3_over_8.get(), p);
    if (crypto().BN_cmp(math.mul(x.get(), x.get(), p).get(), x2.get()) != 0) x = math.mul(x.get(), c.sqrt_m1.get(), p);
    if (crypto().BN_cmp(math.mul(x.get(), x.get(), p).get(), x2.get()) != 0) return std::nullopt;
    if (crypto().BN_is_odd(x.get()) != sign) x = math.sub(p, x.get(), p);
    return x;
}

std::string compress(Arithmetic& math, const Point& point) {
    const Curve& c = curve();
    Number inverse = math.power(point.z.get(), c.p_minus_2.get(), c.p.get());
    Number x = math.mul(point.x.get(), inverse.get(), c.p.get());
    Number y = math.mul(point.y.get(), inverse.get(), c.p.get());
    std::string bytes = to_little_endian(y.get(), 32);
    if (crypto().BN_is_odd(x.get())) bytes[31] = static_cast<char>(bytes[31] | 0x80);
    return bytes;
}

std::optional<Point> decompress(Arithmetic& math, std::string_view bytes) {
    if (bytes.size() != 32) return std::nullopt;
    std::string copy(bytes);
    int sign = (static_cast<unsigned char>(copy[31]) >> 7) & 1;
    copy[31] = static_cast<char>(copy[31] & 0x7f);
    Number y = from_little_endian(copy);
    const Curve& c = curve();
    std::optional<Number> x = recover_x(math, c, y.get(), sign);
    if (!x) return std::nullopt;
    Number t = math.mul(x->get(), y.get(), c.p.get());
    return Point{std::move(*x), std::move(y), from_word(1), std::move(t)};
}

// ---- Hashing ---------------------------------------------------------------------------

std::string sha512(std::initializer_list<std::string_view> parts) {
    const support::CryptoLibrary& library = crypto();
    std::unique_ptr<EVP_MD_CTX, decltype(library.EVP_MD_CTX_free)> context(library.EVP_MD_CTX_new(),
                                                                           library.EVP_MD_CTX_free);
    if (!context || library.EVP_DigestInit_ex(context.get(), library.EVP_sha512(), nullptr) != 1)
        throw std::bad_alloc();
    for (std::string_view part : parts) library.EVP_DigestUpdate(context.get(), part.data(), part.size());
    std::string digest(64, '\0');
    unsigned int size = 0;
    library.EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    return digest;
}

// SHA-512 of the parts as a little-endian integer, reduced modulo L.
Number hash_scalar(Arithmetic& math, std::initializer_list<std::string_view> parts) {
    return math.reduce(from_little_endian(sha512(parts)).get(), curve().l.get());
}

struct Secret {
    Number scalar;
    std::string prefix;
};

Secret secret_of(std::string_view seed) {
    std::string digest = sha512({seed});
    std::string low = digest.substr(0, 32);
    low[0] = static_cast<char>(low[0] & 0xf8);
    low[31] = static_cast<char>((low[31] & 0x7f) | 0x40);
    return Secret{from_little_endian(low), digest.substr(32)};
}

void check_seed(std::string_view seed) {
    if (seed.size() != SEED_SIZE) throw support::ValueError("an Ed25519 private key (seed) is 32 bytes");
}

}  // namespace

std::string public_key(std::string_view seed) {
    check_seed(seed);
    Arithmetic math;
    return compress(math, multiply(math, secret_of(seed).scalar.get(), curve().base));
}

std::string sign(std::string_view seed, std::string_view message) {
    check_seed(seed);
    Arithmetic math;
    const Curve& c = curve();
    Secret secret = secret_of(seed);
    std::string public_bytes = compress(math, multiply(math, secret.scalar.get(), c.base));
    Number r = hash_scalar(math, {secret.prefix, message});
    std::string r_bytes = compress(math, multiply(math, r.get(), c.base));
    Number k = hash_scalar(math, {r_bytes, public_bytes, message});
    Number s = math.add(r.get(), math.mul(k.get(), secret.scalar.get(), c.l.get()).get(), c.l.get());
    return r_bytes + to_little_endian(s.get(), 32);
}

bool verify(std::string_view public_bytes, std::string_view message, std::string_view signature) noexcept {
    try {
        if (public_bytes.size() != PUBLIC_KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
        Arithmetic math;
        const Curve& c = curve();
        std::optional<Point> a = decompress(math, public_bytes);
        std::optional<Point> r = decompress(math, signature.substr(0, 32));
        if (!a || !r) return false;
        Number s = from_little_endian(signature.substr(32));
        if (crypto().BN_cmp(s.get(), c.l.get()) >= 0) return false;
        Number k = hash_scalar(math, {signature.substr(0, 32), public_bytes, message});
        return equal(math, multiply(math, s.get(), c.base), add(math, *r, multiply(math, k.get(), *a)));
    } catch (...) {
        return false;
    }
}

}  // namespace quelt_local::ed25519
