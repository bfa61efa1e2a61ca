/*
 * Maps entry names to fingerprints in a chained hash table of FINGERPRINT_MEMO_BUCKETS lists, with
 * nodes taken from the memo's block allocator. Init must come first. Remember pushes a node onto
 * the head of its bucket and Recall walks that bucket from the head, so a name remembered twice is
 * recalled with its newer fingerprint. End returns every node to the allocator.
 */
#include "engine/fingerprint_memo.h"

#include <string.h>

#include "support/path_text.h"

struct MemoNode {
    MemoNode* next;
    BYTE fingerprint[FINGERPRINT_SIZE];
    // The one declared byte holds the terminator, so sizeof(MemoNode) + length fits the name:
    // "a.txt" (length 5) gets 6 bytes.
    char name[1];  // as long as the name, terminator included
};

static MemoNode** BucketOf(const FingerprintMemo* memo, const char* name)
{
    // Names that IsSameEntryName treats as equal are found only if EntryNameHash gives them the
    // same bucket.
    return (MemoNode**)&memo->buckets[EntryNameHash(name) % FINGERPRINT_MEMO_BUCKETS];
}

void FingerprintMemoInit(FingerprintMemo* memo, const BlockAllocator* memory)
{
    ZeroMemory(memo, sizeof(*memo));
    memo->memory = memory;
}

BOOL RecallFingerprint(const FingerprintMemo* memo, const char* name, BYTE fingerprint[FINGERPRINT_SIZE])
{
    // A null memo recalls nothing, and VerifyEntry passes null outside MD5 mode.
    if (memo == NULL) return FALSE;
    for (const MemoNode* node = *BucketOf(memo, name); node != NULL; node = node->next) {
        if (!IsSameEntryName(node->name, name)) continue;
        memcpy(fingerprint, node->fingerprint, FINGERPRINT_SIZE);
        return TRUE;
    }
    return FALSE;
}

void RememberFingerprint(FingerprintMemo* memo, const char* name, const BYTE fingerprint[FINGERPRINT_SIZE])
{
    if (memo == NULL) return;
    size_t length = strlen(name);
    MemoNode* node = (MemoNode*)AllocateBlock(memo->memory, (uint32_t)(sizeof(MemoNode) + length));
    if (node == NULL) return;
    memcpy(node->fingerprint, fingerprint, FINGERPRINT_SIZE);
    memcpy(node->name, name, length + 1);
    MemoNode** bucket = BucketOf(memo, name);
    node->next = *bucket;
    *bucket = node;
}

// Each node is unlinked before it is released, so every bucket ends empty.
void FingerprintMemoEnd(FingerprintMemo* memo)
{
    for (int bucket = 0; bucket < FINGERPRINT_MEMO_BUCKETS; ++bucket) {
        while (memo->buckets[bucket] != NULL) {
            MemoNode* node = memo->buckets[bucket];
            memo->buckets[bucket] = node->next;
            ReleaseBlock(memo->memory, node);
        }
    }
}
