/*
 * Computes MD5 incrementally. Md5Init sets the chaining state and the bit count, and Md5Update
 * buffers input into 64-byte blocks that Transform folds into the state. Md5Final pads, appends
 * the bit length and writes the state out as the digest. Md5Buffer runs all three over one buffer.
 */
#include "support/md5.h"

#include <string.h>

namespace {

// Every shift passed in the steps lies between 4 and 23, so the right shift by 32 - n never
// reaches 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Each bit of x chooses the matching bit of y or of z, written with one operation fewer than the
// plain and-or form.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice, with z choosing between x and y.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step of a round; the 64 steps are spelled out, since a loop that picks the function, the
// word and the shift at each step runs several times slower, and every old file is hashed whole.
#define MD5_STEP(f, a, b, c, d, word, sine, shift) (a) = (b) + RotateLeft((a) + f((b), (c), (d)) + (word) + (sine), (shift))

void Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    // The block's words are read little-endian byte by byte, so the result does not depend on the
    // host's byte order.
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32_t)block[i * 4] | ((uint32_t)block[i * 4 + 1] << 8) |
               ((uint32_t)block[i * 4 + 2] << 16) | ((uint32_t)block[i * 4 + 3] << 24);

    // The rounds work on copies, and the results are added back into the state at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    MD5_STEP(F, a, b, c, d, m[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, m[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, m[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, m[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, m[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, m[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, m[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, m[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, m[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, m[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, m[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, m[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, m[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, m[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, m[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, m[15], 0x49b40821, 22);

    MD5_STEP(G, a, b, c, d, m[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, m[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, m[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, m[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, m[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, m[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, m[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, m[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, m[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, m[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, m[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, m[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, m[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, m[12], 0x8d2a4c8a, 20);

    MD5_STEP(H, a, b, c, d, m[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, m[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, m[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, m[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, m[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, m[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, m[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, m[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, m[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, m[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, m[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, m[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, m[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, m[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, m[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, m[2], 0xc4ac5665, 23);

    MD5_STEP(I, a, b, c, d, m[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, m[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, m[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, m[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, m[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, m[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, m[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, m[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, m[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, m[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, m[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, m[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, m[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, m[9], 0xeb86d391, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

}  // namespace

void Md5Init(Md5Context* context)
{
    // The standard's fixed starting state; every hash begins from it.
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    // The message length in bits, split over two 32-bit halves, low half first.
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
}

void Md5Update(Md5Context* context, const void* data, size_t size)
{
    const uint8_t* bytes = (const uint8_t*)data;
    // The bytes already buffered are the byte count mod 64, taken before the count grows; after 70
    // bytes the count is 560 bits, so 560 >> 3 is 70, and 70 & 63 gives 6.
    size_t used = (context->bitCount[0] >> 3) & 63;

    // The halves are joined into 64 bits, so a carry out of the low half reaches the high one.
    uint64_t bits = ((uint64_t)context->bitCount[1] << 32) | context->bitCount[0];
    bits += (uint64_t)size << 3;
    context->bitCount[0] = (uint32_t)bits;
    context->bitCount[1] = (uint32_t)(bits >> 32);

    // A partly filled buffer is completed first, so blocks are always processed in input order.
    if (used > 0) {
        size_t room = 64 - used;
        // Input that cannot fill the buffer is only stored, to be processed by a later call.
        if (size < room) {
            memcpy(context->buffer + used, bytes, size);
            return;
        }
        memcpy(context->buffer + used, bytes, room);
        Transform(context->state, context->buffer);
        bytes += room;
        size -= room;
    }
    // Whole blocks are transformed directly from the input, without being copied.
    while (size >= 64) {
        Transform(context->state, bytes);
        bytes += 64;
        size -= 64;
    }
    // The remainder, less than 64 bytes, waits in the buffer for the next call.
    if (size > 0) memcpy(context->buffer, bytes, size);
}

void Md5Final(Md5Context* context, uint8_t digest[MD5_DIGEST_SIZE])
{
    // The length is captured before padding, because padding passes through Md5Update and adds to
    // the count.
    uint8_t length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = (uint8_t)(context->bitCount[0] >> (8 * i));
        length[i + 4] = (uint8_t)(context->bitCount[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t used = (context->bitCount[0] >> 3) & 63;
    // The padding brings the buffered bytes to 56 mod 64, leaving room for the 8 length bytes.
    // With 60 bytes used, 60 bytes are added, giving 120 = 64 + 56. With exactly 56 used, 64 are
    // added, since the 0x80 byte needs room.
    size_t padding = used < 56 ? 56 - used : 120 - used;
    Md5Update(context, kPadding, padding);
    Md5Update(context, length, 8);
    // Each state word is written out little-endian to form the digest.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = (uint8_t)(context->state[i] >> (8 * j));
}

void Md5Buffer(const void* data, size_t size, uint8_t digest[MD5_DIGEST_SIZE])
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, data, size);
    Md5Final(&context, digest);
}
