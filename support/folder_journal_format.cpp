/*
 * Encodes and decodes the journal's header and entries over a ByteSource. Each entry is the step
 * byte and two length-prefixed names, followed by a 4-byte check taken from the MD5 of those
 * bytes. A reader calls ReadJournalHeader once, then ReadJournalEntry repeatedly from the returned
 * position until it gets JOURNAL_END or JOURNAL_REFUSED.
 */
#include "support/folder_journal_format.h"

#include <string.h>

#include "support/md5.h"
#include "support/path_text.h"

#define ENTRY_CHECK_SIZE 4u

namespace {

// Little-endian and cut to 16 bits; callers pass only lengths below FOLDER_JOURNAL_NAME_SIZE,
// which always fit.
void PutU16(uint8_t* at, size_t value)
{
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

uint32_t GetU32(const uint8_t* at)
{
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

uint32_t EntryCheck(const uint8_t* bytes, size_t size)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5Buffer(bytes, size, digest);
    return GetU32(digest);
}

bool HasBackup(JournalStep step)
{
    return step == STEP_UPDATE || step == STEP_REPLACE || step == STEP_REMOVE;
}

// Relative, inside the folder, and a file name the updater could have made: no drive, no leading
// separator, no stream, no parent.
bool IsAcceptableName(const char* name)
{
    if (name[0] == '\0' || name[0] == '\\' || name[0] == '/') return false;
    if (strchr(name, ':') != NULL) return false;
    return IsNameInsideFolder(name);
}

bool EndsWithOld(const char* name)
{
    size_t length = strlen(name);
    // The length must be more than 4, so a bare ".old" with no name before it is refused.
    return length > 4 && strcmp(name + length - 4, ".old") == 0;
}

bool IsAcceptableEntry(const JournalEntry* entry)
{
    // A DONE entry must carry no names at all.
    if (entry->step == STEP_DONE) return entry->name[0] == '\0' && entry->backup[0] == '\0';
    // The step byte comes straight from the file, so values outside the enumeration are refused
    // here.
    if (entry->step < STEP_UPDATE || entry->step > STEP_DONE || !IsAcceptableName(entry->name)) return false;
    // ADD records no backup, so any backup name it carries is refused.
    if (!HasBackup(entry->step)) return entry->backup[0] == '\0';
    return IsAcceptableName(entry->backup) && EndsWithOld(entry->backup);
}

// A name of length bytes at position into text; JOURNAL_END when the journal ends before it.
JournalRead ReadName(ByteSource* source, uint32_t* position, uint8_t* bytes, size_t* used, char* text)
{
    // The raw bytes are collected in bytes so that the entry's check can later be computed over
    // exactly what was read.
    if (!SourceRead(source, *position, bytes + *used, 2)) return JOURNAL_END;
    uint32_t length = (uint32_t)bytes[*used] | ((uint32_t)bytes[*used + 1] << 8);
    *position += 2;
    *used += 2;
    // Refused before reading, so the name never overruns text or bytes; each name stays under 260
    // bytes, and the entry under FOLDER_JOURNAL_ENTRY_MAX.
    if (length >= FOLDER_JOURNAL_NAME_SIZE) return JOURNAL_REFUSED;
    if (!SourceRead(source, *position, bytes + *used, length)) return JOURNAL_END;
    memcpy(text, bytes + *used, length);
    text[length] = '\0';
    *position += length;
    *used += length;
    // A terminator inside would hide the rest of the name.
    return strlen(text) == length ? JOURNAL_ENTRY : JOURNAL_REFUSED;
}

}  // namespace

void WriteJournalHeader(uint8_t header[FOLDER_JOURNAL_HEADER_SIZE])
{
    memcpy(header, FOLDER_JOURNAL_MAGIC, 4);
    header[4] = (uint8_t)FOLDER_JOURNAL_VERSION;
    header[5] = (uint8_t)(FOLDER_JOURNAL_VERSION >> 8);
    header[6] = 0;
    header[7] = 0;
}

size_t EncodeJournalEntry(JournalStep step, const char* name, const char* backup, uint8_t* output)
{
    size_t nameLength = strlen(name);
    size_t backupLength = strlen(backup);
    if (nameLength >= FOLDER_JOURNAL_NAME_SIZE || backupLength >= FOLDER_JOURNAL_NAME_SIZE) return 0;
    size_t used = 0;
    output[used++] = step;
    PutU16(output + used, nameLength);
    memcpy(output + used + 2, name, nameLength);
    used += 2 + nameLength;
    PutU16(output + used, backupLength);
    memcpy(output + used + 2, backup, backupLength);
    used += 2 + backupLength;
    // The check covers the step and both length-prefixed names. For ADD with name "a.dll" and no
    // backup, that is 1 + 7 + 2 = 10 bytes, and 14 with the check.
    uint32_t check = EntryCheck(output, used);
    for (size_t i = 0; i < ENTRY_CHECK_SIZE; ++i) output[used++] = (uint8_t)(check >> (8 * i));
    return used;
}

JournalRead ReadJournalHeader(ByteSource* source, uint32_t* position)
{
    uint8_t header[FOLDER_JOURNAL_HEADER_SIZE];
    *position = FOLDER_JOURNAL_HEADER_SIZE;
    if (!SourceRead(source, 0, header, sizeof(header))) return JOURNAL_END;
    // Bytes 4 to 7 are compared as one u32, so the two zero bytes WriteJournalHeader puts after
    // the version must be there too.
    if (memcmp(header, FOLDER_JOURNAL_MAGIC, 4) != 0 || GetU32(header + 4) != FOLDER_JOURNAL_VERSION)
        return JOURNAL_REFUSED;
    return JOURNAL_ENTRY;
}

JournalRead ReadJournalEntry(ByteSource* source, uint32_t* position, JournalEntry* entry)
{
    uint8_t bytes[FOLDER_JOURNAL_ENTRY_MAX];
    size_t used = 0;
    uint32_t at = *position;
    // No byte at position means the journal ends cleanly between entries.
    if (!SourceRead(source, at, bytes, 1)) return JOURNAL_END;
    entry->step = (JournalStep)bytes[0];
    ++at;
    ++used;
    JournalRead read = ReadName(source, &at, bytes, &used, entry->name);
    if (read == JOURNAL_ENTRY) read = ReadName(source, &at, bytes, &used, entry->backup);
    if (read != JOURNAL_ENTRY) return read;
    uint8_t check[ENTRY_CHECK_SIZE];
    if (!SourceRead(source, at, check, sizeof(check))) return JOURNAL_END;
    at += sizeof(check);
    // The check field ends exactly at the source's size only for the last entry, so only there is
    // a mismatch taken for an append that was cut short.
    if (GetU32(check) != EntryCheck(bytes, used)) return at == source->size ? JOURNAL_END : JOURNAL_REFUSED;
    if (!IsAcceptableEntry(entry)) return JOURNAL_REFUSED;
    *position = at;
    return JOURNAL_ENTRY;
}
