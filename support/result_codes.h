// The result code every step of an update returns. Portable and free of includes: the package
// code, the engine, zevpack and the tests all speak it.
#ifndef ZEV_RESULT_CODES_H
#define ZEV_RESULT_CODES_H

typedef unsigned int ResultCode;

#define RESULT_OK 0u
#define RESULT_CANCELLED 1u
#define RESULT_TARGET_RUNNING 2u
// The password could not be had without asking: the run ends as a cancel does, with an exit code
// of its own.
#define RESULT_PASSWORD_REFUSED 3u
// The folder already holds the new version: the run ends as a success that changed nothing, and
// launches nothing.
#define RESULT_ALREADY_NEW 4u
#define ERR_PACKAGE_OPEN 0x10001u
#define ERR_PACKAGE_READ 0x10002u
#define ERR_NOT_PACKAGE 0x10003u
#define ERR_PACKAGE_VERSION 0x10004u
#define ERR_OLD_MISSING 0x10005u
#define ERR_OLD_OPEN 0x10006u
#define ERR_OLD_READ 0x10007u
#define ERR_TARGET_FOLDER 0x10008u
#define ERR_OLD_MD5_MISMATCH 0x10009u
#define ERR_OLD_DATE_SIZE_MISMATCH 0x1000Au
#define ERR_RENAME 0x1000Bu
#define ERR_NEW_OPEN 0x1000Cu
#define ERR_WRITE 0x1000Du
#define ERR_BAD_DIFF 0x1000Eu
#define ERR_DIFF_VERSION 0x1000Fu
#define ERR_TAMPERED 0x10010u
#define ERR_PROCESS_LIST 0x10011u
// None of the old versions a package knows matches the folder, nor does the new one.
#define ERR_NO_OLD_VERSION 0x10012u

// The failure codes run without a gap from the first to the last: keep ERR_LAST on the highest, so
// that the texts looked up by code are checked against every one of them.
#define ERR_FIRST ERR_PACKAGE_OPEN
#define ERR_LAST ERR_NO_OLD_VERSION

#endif
