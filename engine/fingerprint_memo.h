// The MD5 fingerprints of old files computed during one search for the installed version, by name:
// versions that share a file have it hashed once. The folder does not change while they are tried.
#ifndef ZEV_FINGERPRINT_MEMO_H
#define ZEV_FINGERPRINT_MEMO_H

#include <windows.h>

#include "package/package_format.h"
#include "support/block_allocator.h"

#define FINGERPRINT_MEMO_BUCKETS 256

struct MemoNode;

struct FingerprintMemo {
    const BlockAllocator* memory;
    MemoNode* buckets[FINGERPRINT_MEMO_BUCKETS];
};

void FingerprintMemoInit(FingerprintMemo* memo, const BlockAllocator* memory);
// FALSE when the name has not been remembered (or there is no memo).
BOOL RecallFingerprint(const FingerprintMemo* memo, const char* name, BYTE fingerprint[FINGERPRINT_SIZE]);
// A fingerprint that cannot be remembered for lack of memory is computed again when asked.
void RememberFingerprint(FingerprintMemo* memo, const char* name, const BYTE fingerprint[FINGERPRINT_SIZE]);
void FingerprintMemoEnd(FingerprintMemo* memo);

#endif
