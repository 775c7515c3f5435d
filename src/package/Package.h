// The demo package: one compound file whose root storage holds one stream per file of the
// demo. At most one package is open in the process, either for reading (the player) or for
// building (tools). Every file read of the demo engine goes through ReadPackageFile, which
// takes the stream of the open package when there is one and the file on disk otherwise.
// Main thread only; the open package is used without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The compound file format's limit on element names, in UTF-16 units (without terminator).
constexpr size_t kMaxStreamName = 31;

// The stream name of a file: its last component (after the last '\', '/' or ':') with every
// '!' turned into '_'. The result may still be unusable (empty, too long); writing refuses it.
std::u16string PackageStreamName(std::u16string_view path);

// Stream names compare as the compound file format compares them: without letter case.
bool PackageStreamNamesEqual(std::u16string_view a, std::u16string_view b);

// Opens the package file for reading and makes it the open package (a package already open is
// closed first). False when the file is missing or is not a readable compound file; the reason
// is logged at level 0 only, callers decide what to report.
bool OpenPackage(const char16_t* path);

// Releases the open package; none is open afterwards. A package being built is written out
// here: false when that failed (logged at level 2). Closing with nothing open is a success.
bool ClosePackage();

bool IsPackageOpen();
bool IsPackageBuilding();

// The package reader. With a package open for reading: the stream named by the mapping of
// path, found without letter case; false when it is missing or unreadable. With no package
// open: the whole file at path through the file layer. Reports nothing itself (the file
// layer logs its own failures). While a package is being built nothing can be read from it.
bool ReadPackageFile(const char16_t* path, std::vector<uint8_t>& buffer);

// Enumeration of the open package's root entries, for tools. An entry that is a storage
// instead of a stream has isStream false and no size. Info fails (logged at level 0) when
// the entry is damaged. ReadPackageStream reads the entry's stream whole.
size_t PackageEntryCount();
bool PackageEntryInfo(size_t index, std::u16string& name, bool& isStream, uint64_t& size);
bool ReadPackageStream(size_t index, std::vector<uint8_t>& buffer);

// ---- building ----

// Creates (or replaces, when committed) the package file at path and makes it the open
// package, empty. False when the file cannot be created (logged at level 2). Nothing replaces
// an existing file before ClosePackage writes the package out.
bool CreatePackage(const char16_t* path);

// Writes a stream named by the mapping of name into the package being built. A name that the
// format cannot hold (empty, more than 31 UTF-16 units, '!', '/', '\' or ':', broken UTF-16)
// is refused with a message at level 2 and nothing is written. A stream of the same name
// (without letter case) is replaced: the package holds one stream with the later name and
// content.
bool PackageWriteStream(const char16_t* name, size_t size, const void* bytes);

// Reads the file at path through the file layer and writes it as the stream named by the
// mapping of path. "PackageAddFile - couldn't open '%S'" at level 2 when it cannot be read.
bool PackageAddFile(const char16_t* path);

// Closes a package being built without writing it: the file at its path stays as it was.
void DiscardPackage();
