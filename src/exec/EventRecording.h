// Recordings of a context's events: "rtve", the version 2 as a 32-bit value, then one
// record per event: a byte with the type (plus 0x80 for the recorded mark), a 16-bit length
// for variable-size types, then the payload. Fixed-size types carry exactly their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exec/Event.h"
#include "exec/EventQueue.h"

namespace Event {

constexpr uint32_t kRecordingVersion = 2;
constexpr size_t kRecordingHeaderBytes = 8;

class CEventRecorder {
public:
    static constexpr uint32_t kBlockBytes = 8192;

    CEventRecorder() = default;
    CEventRecorder(const CEventRecorder&) = delete;
    CEventRecorder& operator=(const CEventRecorder&) = delete;
    ~CEventRecorder();

    void Record(unsigned type, bool mark, const void* payload, uint32_t size);
    // Writes the header and every record; false (logged) when the file cannot be written.
    bool WriteFile(const char* path) const;
    // Hands what was recorded since the last call to the stream, then forgets it.
    void FlushTo(IEventRecordStream* stream);
    size_t Bytes() const;

private:
    struct Block {
        Block* next;
        uint32_t capacity;
        uint32_t used;
        uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
        const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    };
    Block* head_ = nullptr;
    Block* tail_ = nullptr;
};

// Writes the 8-byte header.
void WriteRecordingHeader(uint8_t* out);

// Checks a whole recording. On damage returns false with the offset of the bad record.
bool CheckRecording(const uint8_t* data, size_t size, size_t* badOffset);

// Reads and checks a recording file; false (logged) when it cannot be read or is damaged.
bool LoadRecording(const char* path, std::vector<uint8_t>& out);

// Feeds a checked recording into a context's injected queue.
class CReplaySource {
public:
    static constexpr unsigned kRecordsPerFeed = 256;

    explicit CReplaySource(std::vector<uint8_t>&& data)
        : data_(std::move(data)), pos_(kRecordingHeaderBytes) {}
    // Refills an empty injected queue up to the next idle event; true while records remain.
    bool Feed(CEventQueue& injected);

private:
    std::vector<uint8_t> data_;
    size_t pos_;
};

}  // namespace Event
