// Compound files through libgsf, kept behind our own small interface. libgsf's own checks are
// not enough for us: it accepts element names the format forbids and writes broken entries for
// them, looks names up with letter case, and writes a name given twice as two entries. These
// classes keep the format's rules and hand out UTF-16 names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/Heap.h"

typedef struct _GsfInfile GsfInfile;
typedef struct _GsfInput GsfInput;
typedef struct _GsfOutput GsfOutput;

// Checks a name against the format's rules; on refusal logs "<caller> - <reason>" at level 2.
bool CheckStreamName(std::u16string_view name, const char* caller);

// The form under which names compare equal without letter case: each code point mapped to
// lower case and back to upper case.
std::u16string FoldStreamName(std::u16string_view name);

// A compound file open for reading.
class CPackageReader {
public:
    // Free with HeapDelete. Null when the file cannot be opened or is not a compound file; the
    // reason goes to why (UTF-8, may be null).
    static CPackageReader* Open(const char* path, std::string* why);
    ~CPackageReader();
    CPackageReader(const CPackageReader&) = delete;
    CPackageReader& operator=(const CPackageReader&) = delete;

    size_t Count() const { return names_.size(); }
    // Empty when the entry's stored name is broken.
    const std::u16string& Name(size_t index) const { return names_[index]; }
    // The first root entry that is a stream named name (without letter case), or -1.
    ptrdiff_t Find(std::u16string_view name) const;
    // False (with the reason in why) for a damaged entry.
    bool Stat(size_t index, bool& isStream, uint64_t& size, std::string* why) const;
    bool Read(size_t index, std::vector<uint8_t>& out, std::string* why) const;

private:
    template <typename T, typename... A>
    friend T* ::HeapNew(const char*, int, A&&...);
    CPackageReader(GsfInput* file, GsfInfile* root);
    GsfInput* OpenChild(size_t index, bool& isStream, std::string* why) const;

    GsfInput* file_;
    GsfInfile* root_;
    std::vector<std::u16string> names_;
    std::unordered_map<std::u16string, std::vector<size_t>> byFoldedName_;
};

// A compound file being written. Streams are kept in memory until Commit, so a name written
// again replaces the earlier stream instead of adding a second entry.
class CPackageWriter {
public:
    // Free with HeapDelete. Null (logged at level 2) when the file cannot be created. Until Commit
    // the file at path is untouched; libgsf writes a temporary file beside it and renames it at the
    // end.
    static CPackageWriter* Create(const char* path);
    ~CPackageWriter();  // discards when neither committed nor discarded
    CPackageWriter(const CPackageWriter&) = delete;
    CPackageWriter& operator=(const CPackageWriter&) = delete;

    // Refuses (logged at level 2, naming caller) a name the format cannot hold.
    bool Write(std::u16string_view name, const void* bytes, size_t size, const char* caller);
    // Writes the compound file and puts it in place; false (logged at level 2) on failure, in
    // which case the file at path stays as it was.
    bool Commit();
    void Discard();

    size_t Count() const { return streams_.size(); }

private:
    struct Stream {
        std::u16string name;
        std::string utf8Name;
        std::vector<uint8_t> bytes;
    };

    template <typename T, typename... A>
    friend T* ::HeapNew(const char*, int, A&&...);
    CPackageWriter(GsfOutput* sink, std::string path);

    GsfOutput* sink_;
    std::string path_;
    std::vector<Stream> streams_;
    std::unordered_map<std::u16string, size_t> byFoldedName_;
};
