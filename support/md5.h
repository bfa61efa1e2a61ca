// MD5 message digest (RFC 1321), incremental. Portable: shared with the authoring tool.
#ifndef ZEV_MD5_H
#define ZEV_MD5_H

#include <stddef.h>
#include <stdint.h>

#define MD5_DIGEST_SIZE 16

struct Md5Context {
    uint32_t state[4];
    uint32_t bitCount[2];
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t size);
void Md5Final(Md5Context* context, uint8_t digest[MD5_DIGEST_SIZE]);
void Md5Buffer(const void* data, size_t size, uint8_t digest[MD5_DIGEST_SIZE]);

#endif
