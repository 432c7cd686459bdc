#include "cipher.h"

#include "state.h"

#include <QCryptographicHash>

#include <array>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARNHOLM_AVX2 1
#endif

namespace {
constexpr int keylength = 122; // 32 hex digits and the 90-character key phrase
// 16-byte steps through the key come back to position 0 after this many bytes.
constexpr int keycycle = keylength * 8;
static_assert(keycycle % 16 == 0);
// The same for 32-byte steps.
constexpr int widekeycycle = keylength * 16;
static_assert(widekeycycle % 32 == 0);

#ifdef __SSE2__
// Inclusive prefix sum of 16 bytes, modulo 256.
inline __m128i prefixsum(__m128i v)
{
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    return v;
}

inline int lastbyte(__m128i v)
{
    return (_mm_extract_epi16(v, 7) >> 8) & 0xff;
}

// Lane 15 of v in every lane.
inline __m128i broadcastlast(__m128i v)
{
    v = _mm_unpackhi_epi8(v, v);
    v = _mm_shufflehi_epi16(v, 0xff);
    return _mm_unpackhi_epi64(v, v);
}

// Lane 0 = lane 15 of previous, lanes 1..15 = lanes 0..14 of v.
inline __m128i shiftinlast(__m128i v, __m128i previous)
{
    return _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(previous, 15));
}
#endif

inline int wrap256(int v)
{
    return v & 0xff;
}

#ifdef VARNHOLM_AVX2
#define AVX2 __attribute__((target("avx2")))

// Inclusive prefix sum of 32 bytes, modulo 256.
AVX2 inline __m256i prefixsum32(__m256i v)
{
    v = _mm256_add_epi8(v, _mm256_slli_si256(v, 1));
    v = _mm256_add_epi8(v, _mm256_slli_si256(v, 2));
    v = _mm256_add_epi8(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi8(v, _mm256_slli_si256(v, 8));
    // The upper half goes on from the lower half's last byte.
    const __m256i low = _mm256_permute2x128_si256(v, v, 0x08);
    return _mm256_add_epi8(v, _mm256_shuffle_epi8(low, _mm256_set1_epi8(15)));
}

// Byte 31 of v in every byte.
AVX2 inline __m256i broadcastlast32(__m256i v)
{
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xff), _mm256_set1_epi8(7));
}

// Byte 0 = byte 31 of previous, bytes 1..31 = bytes 0..30 of v.
AVX2 inline __m256i shiftinlast32(__m256i v, __m256i previous)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 15);
}

// The wide steps of CipherState::encode and decode, for whole 32-byte
// blocks; they take and give back the state as the narrow loops keep it.
AVX2 qint64 encodewide(quint8 *d, qint64 len, const quint8 *key, int t0, int &t, int &p, int &j)
{
    const __m256i vt0 = _mm256_set1_epi8(char(t0));
    __m256i vt = _mm256_set1_epi8(char(t));
    __m256i previous = _mm256_set1_epi8(char(p));
    int jj = j;
    qint64 i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(key + jj));
        const __m256i pc = shiftinlast32(c, previous);
        const __m256i sum = prefixsum32(_mm256_sub_epi8(_mm256_add_epi8(_mm256_add_epi8(k, c), pc), vt0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i),
                            _mm256_add_epi8(_mm256_add_epi8(sum, vt), vt0));
        vt = _mm256_add_epi8(vt, broadcastlast32(sum));
        previous = c;
        jj += 32;
        if (jj >= widekeycycle)
            jj -= widekeycycle;
    }
    if (i > 0) {
        t = _mm256_extract_epi8(vt, 0) & 0xff;
        p = _mm256_extract_epi8(previous, 31) & 0xff;
        j = jj % keylength;
    }
    return i;
}

AVX2 qint64 decodewide(quint8 *d, qint64 len, const quint8 *key, int t0, int &t, int &p, int &j)
{
    const __m256i vt0 = _mm256_set1_epi8(char(t0));
    const __m256i odd = _mm256_set1_epi16(short(0xff00));
    __m256i previous = _mm256_set1_epi8(char(t + t0));
    __m256i minusp = _mm256_set1_epi8(char(-p));
    int jj = j;
    qint64 i = 0;
    for (; i + 32 <= len; i += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(key + jj));
        const __m256i tt = _mm256_sub_epi8(shiftinlast32(c, previous), vt0);
        const __m256i e = _mm256_sub_epi8(_mm256_sub_epi8(c, k), tt);
        const __m256i sum = prefixsum32(_mm256_sub_epi8(_mm256_xor_si256(e, odd), odd));
        const __m256i s = _mm256_add_epi8(sum, minusp);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i),
                            _mm256_sub_epi8(_mm256_xor_si256(s, odd), odd));
        minusp = _mm256_add_epi8(minusp, broadcastlast32(sum));
        previous = c;
        jj += 32;
        if (jj >= widekeycycle)
            jj -= widekeycycle;
    }
    if (i > 0) {
        t = wrap256((_mm256_extract_epi8(previous, 31) & 0xff) - t0);
        p = wrap256(-(_mm256_extract_epi8(minusp, 0) & 0xff));
        j = jj % keylength;
    }
    return i;
}

bool hasavx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
} // namespace

int mod256(qint32 value)
{
    // The remainder that always lies in 0..255, also for negative values.
    return int(quint32(value) & 0xffu);
}

QByteArray md5hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QString makekey(const QString &password)
{
    QByteArray key = md5hex(password.toUtf8());
    key += keyphrase;
    return QString::fromLatin1(key);
}

CipherState::CipherState(const QString &password, int mixingbyte)
{
    const QByteArray k = makekey(password).toLatin1();
    int sum = 0;
    for (char c : k)
        sum += quint8(c);
    // The key repeated far enough that 16 bytes can be read from any position
    // of a whole key cycle.
    key_ = k;
    while (key_.size() < widekeycycle + k.size() + 32)
        key_ += k;
    t0_ = mod256(sum + int(k.size()) + mixingbyte);
    t_ = t0_;
    p_ = 0;
    j_ = 0;
}

void CipherState::encode(char *data, qint64 len)
{
    const int len_k = keylength;
    const quint8 *key = reinterpret_cast<const quint8 *>(key_.constData());
    quint8 *d = reinterpret_cast<quint8 *>(data);
    qint64 i = 0;
#ifdef VARNHOLM_AVX2
    if (hasavx2())
        i = encodewide(d, len, key, t0_, t_, p_, j_);
#endif
#ifdef __SSE2__
    // o = K + c + T + P and T' = o - T0, so T runs as a prefix sum of
    // K + c + P - T0 and o is T' + T0. T and P stay in vector registers from
    // step to step; only the broadcast of T is on the carried path.
    const __m128i vt0 = _mm_set1_epi8(char(t0_));
    __m128i t = _mm_set1_epi8(char(t_));
    __m128i previous = _mm_set1_epi8(char(p_));
    int j = j_;
    for (; i + 16 <= len; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + j));
        const __m128i p = shiftinlast(c, previous);
        const __m128i sum = prefixsum(_mm_sub_epi8(_mm_add_epi8(_mm_add_epi8(k, c), p), vt0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_add_epi8(_mm_add_epi8(sum, t), vt0));
        // The block's own sum is known without t, so one add is all that
        // carries from one step to the next.
        t = _mm_add_epi8(t, broadcastlast(sum));
        previous = c;
        j += 16;
        if (j >= keycycle)
            j -= keycycle;
    }
    t_ = _mm_cvtsi128_si32(t) & 0xff;
    p_ = lastbyte(previous);
    j_ = j % len_k;
#endif
    for (; i < len; ++i) {
        const int c = d[i];
        const int o = mod256(key[j_] + c + t_ + p_);
        d[i] = quint8(o);
        p_ = c;
        t_ = mod256(o - t0_);
        if (++j_ == len_k)
            j_ = 0;
    }
}

void CipherState::decode(char *data, qint64 len)
{
    const int len_k = keylength;
    const quint8 *key = reinterpret_cast<const quint8 *>(key_.constData());
    quint8 *d = reinterpret_cast<quint8 *>(data);
    qint64 i = 0;
#ifdef VARNHOLM_AVX2
    if (hasavx2())
        i = decodewide(d, len, key, t0_, t_, p_, j_);
#endif
#ifdef __SSE2__
    // T comes from the previous enciphered byte, so with e = c - K - T the
    // plain bytes follow o = e - o_prev: an alternating prefix sum. The
    // previous enciphered block and -P stay in vector registers.
    const __m128i vt0 = _mm_set1_epi8(char(t0_));
    const __m128i odd = _mm_set_epi8(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
    __m128i previous = _mm_set1_epi8(char(t_ + t0_));
    __m128i minusp = _mm_set1_epi8(char(-p_));
    int j = j_;
    for (; i + 16 <= len; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + j));
        const __m128i t = _mm_sub_epi8(shiftinlast(c, previous), vt0);
        const __m128i e = _mm_sub_epi8(_mm_sub_epi8(c, k), t);
        // Negate the odd lanes, sum, and negate them back.
        const __m128i sum = prefixsum(_mm_sub_epi8(_mm_xor_si128(e, odd), odd));
        const __m128i s = _mm_add_epi8(sum, minusp);
        const __m128i o = _mm_sub_epi8(_mm_xor_si128(s, odd), odd);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), o);
        // Lane 15 is odd, so -o there is s itself.
        minusp = _mm_add_epi8(minusp, broadcastlast(sum));
        previous = c;
        j += 16;
        if (j >= keycycle)
            j -= keycycle;
    }
    t_ = mod256(lastbyte(previous) - t0_);
    p_ = mod256(-_mm_cvtsi128_si32(minusp));
    j_ = j % len_k;
#endif
    for (; i < len; ++i) {
        const int c = d[i];
        const int o = mod256(c - key[j_] - t_ - p_);
        d[i] = quint8(o);
        t_ = mod256(c - t0_);
        p_ = o;
        if (++j_ == len_k)
            j_ = 0;
    }
}

QByteArray encodetxt(const QByteArray &data, const QString &password)
{
    QByteArray out = data;
    if (out.isEmpty())
        return out;
    CipherState(password, 0).encode(out.data(), out.size());
    return out;
}

QByteArray decodetxt(const QByteArray &data, const QString &password)
{
    QByteArray out = data;
    if (out.isEmpty())
        return out;
    CipherState(password, 0).decode(out.data(), out.size());
    return out;
}

QByteArray base64decode(const QByteArray &text)
{
    static const auto table = [] {
        std::array<qint8, 256> t{};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
        for (int i = 0; i < 65; ++i)
            t[quint8(alphabet[i])] = qint8(i);
        return t;
    }();
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = i + k < n ? table[quint8(text[i + k])] : 64; // past the end counts as "="
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0)
            break;
        quint32 bits = 0;
        for (int k = 0; k < 4; ++k)
            if (v[k] != 64)
                bits |= quint32(v[k]) << (18 - 6 * k);
        if (v[1] != 64) {
            out += char(bits >> 16);
            if (v[2] != 64) {
                out += char(bits >> 8);
                if (v[3] != 64)
                    out += char(bits);
            }
        }
    }
    return out;
}

namespace {
// The start state under the empty password, made once per key phrase: the
// contact list decodes one stored password per contact at every start.
CipherState emptypasswordstate()
{
    thread_local QByteArray phrase;
    thread_local std::optional<CipherState> state;
    if (!state || phrase != keyphrase) {
        state.emplace(QString(), 0);
        phrase = keyphrase;
    }
    return *state;
}
} // namespace

QByteArray pwdtostored(const QByteArray &password)
{
    QByteArray out = password;
    emptypasswordstate().encode(out.data(), out.size());
    return out.toBase64();
}

QByteArray storedtopwd(const QByteArray &stored)
{
    QByteArray out = base64decode(stored);
    emptypasswordstate().decode(out.data(), out.size());
    return out;
}
