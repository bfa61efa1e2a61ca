// Rebuilds a new file from its old version and a difference record read from the package.
#ifndef ZEV_DIFF_DECODER_H
#define ZEV_DIFF_DECODER_H

#include "package/package_reader.h"

// package is positioned at the record's first byte; oldFile is open for reading; newFile was
// created empty. Closes none of them. Sets newFile's last-write time only on success.
ResultCode DecodeDiffRecord(HANDLE package, HANDLE oldFile, HANDLE newFile, const FileEntry* entry,
                            AppState* app);

#endif
