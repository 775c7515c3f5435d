/*
 * Stores events as a compact byte stream, checks such a stream and replays it. Record appends to
 * blocks in memory, which WriteFile saves behind a header and keeps, while FlushTo hands them on
 * and frees them. In the other direction LoadRecording accepts a file only after CheckRecording
 * has walked its records. CReplaySource::Feed depends on that check, because it decodes lengths
 * without comparing them with the end of the data. The recorder takes no lock, so calls that
 * change one recorder must not overlap with others on it.
 */
#include "exec/EventRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace Event {

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    // A write may take fewer bytes than asked, so the loop goes on from the first unwritten byte.
    // An interrupted call wrote nothing and is repeated.
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

void WriteRecordingHeader(uint8_t* out) {
    std::memcpy(out, "rtve", 4);
    // Stored in the machine's own byte order; CheckRecording copies it back the same way.
    uint32_t version = kRecordingVersion;
    std::memcpy(out + 4, &version, 4);
}

CEventRecorder::~CEventRecorder() {
    while (Block* b = head_) {
        head_ = b->next;
        QM_FREE(b);
    }
}

void CEventRecorder::Record(unsigned type, bool mark, const void* payload, uint32_t size) {
    uint32_t fixed = EventPayloadSize(type);
    bool variable = fixed == kEventVariableSize;
    // Such a type is dropped without a trace, since one record of it would make CheckRecording
    // reject the whole recording.
    if (type > kEventMaxType) return;
    // The file format knows the length of fixed-size types: always write exactly that many.
    uint32_t length = variable ? (size > 0xFFFF ? 0xFFFF : size) : fixed;
    // A variable-size payload of 300 bytes takes 303, with the type byte and two length bytes; a
    // fixed one of 8 takes 9.
    uint32_t bytes = 1 + (variable ? 2 : 0) + length;
    // A record never spans two blocks. Space left at the end of the old block does not reach the
    // output, which goes by used.
    if (!tail_ || tail_->capacity - tail_->used < bytes) {
        uint32_t capacity = bytes <= kBlockBytes ? kBlockBytes : (bytes + 1023) & ~1023u;
        auto* b = static_cast<Block*>(QM_ALLOC(sizeof(Block) + capacity, 0));
        b->next = nullptr;
        b->capacity = capacity;
        b->used = 0;
        if (tail_)
            tail_->next = b;
        else
            head_ = b;
        tail_ = b;
    }
    uint8_t* p = tail_->Data() + tail_->used;
    *p++ = static_cast<uint8_t>(type | (mark ? 0x80 : 0));
    if (variable) {
        uint16_t n = static_cast<uint16_t>(length);
        std::memcpy(p, &n, 2);
        p += 2;
    }
    // For a fixed length of 8, a size of 5 copies 5 bytes and clears 3, while a size of 12 is cut
    // to 8.
    uint32_t copy = size < length ? size : length;
    if (copy) std::memcpy(p, payload, copy);
    if (copy < length) std::memset(p + copy, 0, length - copy);
    tail_->used += bytes;
}

// Counts record bytes only, without the file header.
size_t CEventRecorder::Bytes() const {
    size_t n = 0;
    for (const Block* b = head_; b; b = b->next) n += b->used;
    return n;
}

bool CEventRecorder::WriteFile(const char* path) const {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogMessage(LOG_ERROR, "Cannot write the event recording %s (%u)", path,
                   static_cast<unsigned>(errno));
        return false;
    }
    uint8_t header[kRecordingHeaderBytes];
    WriteRecordingHeader(header);
    bool ok = WriteAll(fd, header, sizeof(header));
    // The first failed write ends the loop, but the file is still closed. A failing close also
    // counts, because a delayed write error can show up there.
    for (const Block* b = head_; ok && b; b = b->next) ok = WriteAll(fd, b->Data(), b->used);
    if (::close(fd) != 0) ok = false;
    if (!ok)
        LogMessage(LOG_ERROR, "Cannot write the event recording %s (%u)", path,
                   static_cast<unsigned>(errno));
    return ok;
}

// The stream gets bare records, without the header. A null stream just drops them.
void CEventRecorder::FlushTo(IEventRecordStream* stream) {
    while (Block* b = head_) {
        if (stream && b->used) stream->Write(b->Data(), b->used);
        head_ = b->next;
        QM_FREE(b);
    }
    // The blocks are gone; a stale tail_ would make the next Record write into freed memory.
    tail_ = nullptr;
}

// badOffset moves ahead of each test: 0 for a short file or a wrong tag, 4 for the version, then
// the start of the record being checked. It means nothing when the result is true.
bool CheckRecording(const uint8_t* data, size_t size, size_t* badOffset) {
    *badOffset = 0;
    if (size < kRecordingHeaderBytes || std::memcmp(data, "rtve", 4) != 0) return false;
    uint32_t version;
    std::memcpy(&version, data + 4, 4);
    *badOffset = 4;
    if (version != kRecordingVersion) return false;
    size_t pos = kRecordingHeaderBytes;
    while (pos < size) {
        *badOffset = pos;
        unsigned type = data[pos] & 0x7F;
        if (type > kEventMaxType) return false;
        size_t at = pos + 1;
        uint32_t length = EventPayloadSize(type);
        if (length == kEventVariableSize) {
            // at never exceeds size here, so the subtraction cannot wrap, whereas adding an
            // untested length to at first would be less obvious to bound.
            if (size - at < 2) return false;
            uint16_t n;
            std::memcpy(&n, data + at, 2);
            length = n;
            at += 2;
        }
        if (size - at < length) return false;
        if (type == EVENT_WAIT_CONDITION) {
            uint32_t bit;
            std::memcpy(&bit, data + at, 4);
            if (bit >= 32) return false;
        }
        // A variable-size record at offset 8 with length 300 has its payload at 11 and the next
        // record at 311.
        pos = at + length;
    }
    return true;
}

bool LoadRecording(const char* path, std::vector<uint8_t>& out) {
    out.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LogMessage(LOG_ERROR, "Cannot read the event recording %s (%u)", path,
                   static_cast<unsigned>(errno));
        return false;
    }
    uint8_t buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    // close may change errno, so the value left by a failed read is kept for the message.
    int err = errno;
    ::close(fd);
    if (!ok) {
        LogMessage(LOG_ERROR, "Cannot read the event recording %s (%u)", path,
                   static_cast<unsigned>(err));
        out.clear();
        return false;
    }
    size_t bad = 0;
    // An empty file is rejected by its size before the data pointer is used.
    if (!CheckRecording(out.data(), out.size(), &bad)) {
        LogMessage(LOG_ERROR, "The event recording %s is damaged at byte %u", path,
                   static_cast<unsigned>(bad));
        out.clear();
        return false;
    }
    return true;
}

bool CReplaySource::Feed(CEventQueue& injected) {
    // The call that posts the last records still returns true; only the following one reports the
    // end.
    if (pos_ >= data_.size()) return false;
    // Waiting for an empty queue keeps one batch from piling up on another.
    if (!injected.Empty()) return true;
    for (unsigned n = 0; n < kRecordsPerFeed && pos_ < data_.size(); ++n) {
        unsigned type = data_[pos_] & 0x7F;
        bool mark = (data_[pos_] & 0x80) != 0;
        size_t at = pos_ + 1;
        uint32_t length = EventPayloadSize(type);
        if (length == kEventVariableSize) {
            uint16_t len;
            std::memcpy(&len, data_.data() + at, 2);
            length = len;
            at += 2;
        }
        pos_ = at + length;
        injected.Post(type, data_.data() + at, length, nullptr, 0, mark);
        // The idle event itself is posted, then ends the batch even when fewer than
        // kRecordsPerFeed records went in.
        if (type == EVENT_IDLE) break;
    }
    return true;
}

}  // namespace Event
