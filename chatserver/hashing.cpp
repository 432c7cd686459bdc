/*
 * Wraps OpenSSL for lowercase hex encoding, MD5 and SHA-256 digests, random tokens, constant-time
 * comparison and salted PBKDF2-HMAC-SHA256 password records. A record is written with a fixed work
 * factor, a 16-byte salt and a 32-byte hash, and checked with the iteration count and salt it
 * carries, so records made under another work factor still verify.
 */
#include "hashing.h"

#include "textutil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace {

// Work factor of the stored password hash. Polling clients hit the cached
// check (see Store::login), so only logins after a restart or a password
// change pay it.
constexpr int passworditerations = 20000;
constexpr size_t saltbytes = 16;
constexpr size_t hashbytes = 32;

std::string tohex(const unsigned char *data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        // Example: byte 171 gives digits[10] then digits[11], "ab".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

bool fromhex(std::string_view hex, std::vector<unsigned char> &out)
{
    // Odd lengths and uppercase digits are refused; after a refusal out's content means nothing.
    if (hex.size() % 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

std::string digesthex(const EVP_MD *md, std::string_view a, std::string_view b = {})
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Both pieces are hashed in one stream, as if joined; the context is freed before any throw.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
                    EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(ctx, out, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("digest failed");
    return tohex(out, len);
}

std::string pbkdf2hex(std::string_view secret, const std::vector<unsigned char> &salt, int iterations)
{
    unsigned char out[hashbytes];
    // The output is 32 bytes, so the hex is 64 characters.
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("key derivation failed");
    return tohex(out, sizeof out);
}

} // namespace

std::string md5hex(std::string_view data)
{
    return digesthex(EVP_md5(), data);
}

bool ismd5hex(std::string_view text)
{
    return islowerhex(text, 32);
}

std::string randomhex(size_t bytes)
{
    std::vector<unsigned char> buf(bytes);
    // Throws rather than returning anything when the generator fails.
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("no random bytes");
    return tohex(buf.data(), buf.size());
}

bool sametext(std::string_view a, std::string_view b)
{
    // Only the length comparison returns early; equal lengths compare every byte.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Record: "pbkdf2-sha256$ITERATIONS$SALTHEX$HASHHEX".
std::string makepasswordrecord(std::string_view pwdhash)
{
    std::vector<unsigned char> salt;
    // The salt is drawn as hex and decoded back into 16 bytes.
    fromhex(randomhex(saltbytes), salt);
    return "pbkdf2-sha256$" + std::to_string(passworditerations) + "$" + tohex(salt.data(), salt.size()) +
           "$" + pbkdf2hex(pwdhash, salt, passworditerations);
}

bool checkpasswordrecord(std::string_view record, std::string_view pwdhash)
{
    const std::string_view prefix = "pbkdf2-sha256$";
    if (record.substr(0, prefix.size()) != prefix)
        return false;
    record.remove_prefix(prefix.size());
    const size_t d1 = record.find('$');
    if (d1 == std::string_view::npos)
        return false;
    const size_t d2 = record.find('$', d1 + 1);
    if (d2 == std::string_view::npos)
        return false;
    int iterations = 0;
    // The bound is checked before each multiply, so the most reached is 10000000*10+9 = 100000009,
    // which fits an int; an empty count stays 0 and is refused below.
    for (char c : record.substr(0, d1)) {
        if (c < '0' || c > '9' || iterations > 10000000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    std::vector<unsigned char> salt;
    if (iterations <= 0 || !fromhex(record.substr(d1 + 1, d2 - d1 - 1), salt))
        return false;
    // The stored hash is compared with a fresh 64-character derivation over the same salt and
    // count; a stored hash of another length simply fails.
    return sametext(pbkdf2hex(pwdhash, salt, iterations), record.substr(d2 + 1));
}

std::string quickdigest(std::string_view a, std::string_view b)
{
    // The length prefix keeps ("ab","c") and ("a","bc") apart.
    return digesthex(EVP_sha256(), std::to_string(a.size()) + ":" + std::string(a), b);
}
