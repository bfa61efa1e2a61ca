/*
 * A pointer array grown by a fixed step on GlobalAlloc memory; the list owns only its array, so
 * its users free the items themselves.
 */
#include "support/ptr_list.h"

PtrList* PtrListCreate(int step)
{
    // GPTR zero-fills, so count starts at 0.
    PtrList* list = (PtrList*)GlobalAlloc(GPTR, sizeof(PtrList));
    if (list == NULL) return NULL;
    list->step = step;
    list->capacity = step;
    list->items = (void**)GlobalAlloc(GPTR, sizeof(void*) * (SIZE_T)step);
    if (list->items == NULL) {
        GlobalFree(list);
        return NULL;
    }
    return list;
}

int PtrListAppend(PtrList* list, void* item)
{
    if (list == NULL) return -1;
    if (list->count == list->capacity) {
        // Grows by step rather than doubling: step 10 gives capacities 10, 20, 30.
        int capacity = list->capacity + list->step;
        // Keep the old array when growing fails: losing it would lose every item recorded so far.
        void** grown = (void**)GlobalReAlloc(list->items, sizeof(void*) * (SIZE_T)capacity,
                                             GMEM_MOVEABLE | GMEM_ZEROINIT);
        if (grown == NULL) return -1;
        list->items = grown;
        list->capacity = capacity;
    }
    list->items[list->count] = item;
    // Returns the index the item was stored at, then counts it.
    return list->count++;
}

int PtrListCount(const PtrList* list)
{
    return list != NULL ? list->count : 0;
}

void* PtrListGet(const PtrList* list, int index)
{
    return list->items[index];
}

void PtrListClear(PtrList* list)
{
    if (list != NULL) list->count = 0;
}

void PtrListDestroy(PtrList* list)
{
    if (list == NULL) return;
    // The items themselves are not freed.
    GlobalFree(list->items);
    GlobalFree(list);
}
