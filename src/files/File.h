// Whole-file reading through a shared file cache: one cached file object per full path,
// read whole on the worker pool, handed out with two zero bytes after the data so text can
// be parsed as a terminated string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace IFile {
class CFileHandle;
}

enum : unsigned {
    FILE_READ_NOW = 1,    // start reading the whole file at once
    FILE_NO_RETRY = 2,    // do not fall back to shared reading
    FILE_SHARE_READ = 8,  // open for reading only, sharing reading with others
};

// Null when the path is too long, does not exist (also after letter-case resolution),
// is not a regular file, or cannot be opened. A missing file is not logged (callers say what
// it meant to them); an ambiguous name or a path that is not a disk file is, at level 2.
IFile::CFileHandle* FileOpen(const char16_t* path, unsigned flags);
// Narrow (UTF-8) convenience.
IFile::CFileHandle* FileOpen(const char* path, unsigned flags);

// The whole contents followed by two zero bytes, waiting for the read if it still runs.
// Null (logged) when the read failed. Every non-null result needs one FileReleaseData.
const uint8_t* FileGetData(IFile::CFileHandle* handle, size_t* size);
void FileReleaseData(const void* data);

// Drops the handle's reference to the cached file.
void FileClose(IFile::CFileHandle* handle);

// Reads a whole file in one call (open, get, copy out, release): for code that keeps the
// bytes. Returns false (logged) on failure.
bool FileReadAll(const char16_t* path, std::vector<uint8_t>& out);

// Writes a whole file (path in UTF-8), replacing what was there. False when it cannot be
// created or not every byte reached the disk; the caller says why in its own words.
bool FileWriteAll(const char* path, const void* data, size_t size);

// Cached file objects alive now (tests).
size_t FileCacheCount();
