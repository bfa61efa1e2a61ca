// A growable array of untyped pointers on the global allocator. It never frees its items.
#ifndef ZEV_PTR_LIST_H
#define ZEV_PTR_LIST_H

#include <windows.h>

#define PTR_LIST_STEP 10

struct PtrList {
    int step;
    int count;
    int capacity;
    void** items;
};

// Null when the list or its first array cannot be allocated.
PtrList* PtrListCreate(int step);
// Returns the new item's index, or -1 when there is no list or its array could not grow (the list
// is then unchanged).
int PtrListAppend(PtrList* list, void* item);
// 0 for no list.
int PtrListCount(const PtrList* list);
void* PtrListGet(const PtrList* list, int index);
// Forgets every item (the array is kept); nothing for no list.
void PtrListClear(PtrList* list);
void PtrListDestroy(PtrList* list);

#endif
