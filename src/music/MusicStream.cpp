/*
 * Moves audio from a decoder into a ring on one thread while readers copy frames out by number.
 * DecodeLoop sleeps until WantsData sees room, then DecodeChunk appends up to 1024 frames; Keep
 * makes room and Seek empties the ring. decodeMutex_ is taken before ringMutex_, never the other
 * way round. Decoding runs without ringMutex_, so a Read that does not wait is held up only by
 * short copies.
 */
#include "music/MusicStream.h"

#include <algorithm>
#include <cstring>

#include "runtime/Heap.h"

namespace {

constexpr uint32_t kChunkFrames = 1024;
// Decoded at once by a seek, so the output's next read finds data: about 90 ms at 44.1 kHz.
constexpr int kSeekPrefillChunks = 4;

}  // namespace

CMusicStream* CMusicStream::Open(const char* path, bool loop, uint32_t* error) {
    IMusicDecoder* decoder = OpenMusicDecoder(path, error);
    if (!decoder) return nullptr;
    CMusicStream* s = QM_NEW(CMusicStream);
    s->decoder_ = decoder;
    s->rate_ = decoder->Rate();
    s->length_ = decoder->Length();
    s->loop_ = loop;
    s->ring_ = static_cast<float*>(QM_ALLOC(kRingFrames * 2 * sizeof(float), HEAP_ZERO));
    s->chunk_ = static_cast<float*>(QM_ALLOC(kChunkFrames * 2 * sizeof(float), 0));
    // Runs before the thread exists, so the first chunks are already in the ring when Open
    // returns.
    s->Seek(0);
    s->thread_ = StartThread(ThreadMain, s, u"music decode");
    return s;
}

void CMusicStream::Delete(CMusicStream* stream) {
    HeapDelete(stream);
}

CMusicStream::~CMusicStream() {
    {
        // Setting quit_ under the lock keeps a waiter from missing it between testing its
        // condition and falling asleep.
        std::lock_guard<std::mutex> g(ringMutex_);
        quit_ = true;
    }
    wantCv_.notify_all();
    dataCv_.notify_all();
    if (thread_.valid) JoinThread(thread_);
    DeleteMusicDecoder(decoder_);
    QM_FREE(ring_);
    QM_FREE(chunk_);
}

unsigned CMusicStream::ThreadMain(void* self) {
    static_cast<CMusicStream*>(self)->DecodeLoop();
    return 0;
}

bool CMusicStream::WantsData() const {
    // A whole chunk must fit without overwriting frame keep_ or later: with keep_ at 0, the last
    // chunk may start at 64512.
    return !ended_ && tail_ + kChunkFrames <= keep_ + kRingFrames;
}

void CMusicStream::DecodeLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> r(ringMutex_);
            wantCv_.wait(r, [this] { return quit_ || WantsData(); });
            if (quit_) return;
        }
        std::lock_guard<std::mutex> d(decodeMutex_);
        DecodeChunk();
    }
}

bool CMusicStream::DecodeChunk() {
    {
        // A seek may have run since DecodeLoop's wait, so the room is checked again.
        std::lock_guard<std::mutex> r(ringMutex_);
        if (quit_ || !WantsData()) return false;
    }
    if (source_ >= length_) {
        if (!loop_) {
            {
                std::lock_guard<std::mutex> r(ringMutex_);
                ended_ = true;
            }
            dataCv_.notify_all();
            return false;
        }
        decoder_->Seek(0);
        source_ = 0;
    }
    // A chunk stops at the end of the file. With a length of 2500 the chunks are 1024, 1024 and
    // 452 frames, and a looping stream then rewinds, so frame 2500 is file frame 0.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkFrames, length_ - source_));
    uint32_t got = decoder_->Read(chunk_, n);
    // A file that ends early or breaks off is padded with silence up to its length, so the
    // timeline keeps its frame numbers and a looping stream stays aligned.
    if (got < n) std::memset(chunk_ + 2 * got, 0, (n - got) * 2 * sizeof(float));
    source_ += n;
    {
        std::lock_guard<std::mutex> r(ringMutex_);
        // Short chunks leave tail_ unaligned, so a copy may wrap: at 65000, 536 frames go to the
        // end of the ring and 488 to its start.
        uint32_t at = static_cast<uint32_t>(tail_ % kRingFrames);
        uint32_t first = std::min(n, kRingFrames - at);
        std::memcpy(ring_ + 2 * at, chunk_, first * 2 * sizeof(float));
        std::memcpy(ring_, chunk_ + 2 * first, (n - first) * 2 * sizeof(float));
        tail_ += n;
        // Frames more than one ring behind tail_ are overwritten: a tail_ of 66000 puts head_ at
        // 464.
        head_ = std::max(head_, tail_ - static_cast<int64_t>(kRingFrames));
        if (!loop_ && source_ >= length_) ended_ = true;
    }
    dataCv_.notify_all();
    return true;
}

void CMusicStream::SeekLocked(int64_t t) {
    if (t < 0) t = 0;
    uint64_t src = static_cast<uint64_t>(t);
    if (loop_)
        src %= length_;
    else
        src = std::min(src, length_);
    if (src < length_) decoder_->Seek(src);
    source_ = src;
    {
        std::lock_guard<std::mutex> r(ringMutex_);
        // The timeline keeps t, not the wrapped position: seeking a loop of 1000 frames to 2500
        // decodes from file frame 500 but numbers it 2500.
        head_ = tail_ = keep_ = t;
        ended_ = !loop_ && src >= length_;
    }
    // DecodeChunk locks ringMutex_ itself, so the block above must have released it.
    for (int i = 0; i < kSeekPrefillChunks && DecodeChunk(); ++i) {
    }
    wantCv_.notify_all();
}

void CMusicStream::Seek(int64_t t) {
    std::lock_guard<std::mutex> d(decodeMutex_);
    SeekLocked(t);
}

void CMusicStream::Keep(int64_t first) {
    bool jump;
    {
        std::lock_guard<std::mutex> r(ringMutex_);
        // Only moves forward; going back takes a Seek.
        if (first > keep_) keep_ = first;
        jump = !ended_ && first > tail_ + static_cast<int64_t>(kRingFrames / 2);
    }
    // Seek takes both mutexes, so it is called after ringMutex_ is released.
    if (jump)
        Seek(first);
    else
        wantCv_.notify_all();
}

bool CMusicStream::Read(int64_t first, uint32_t count, float* out, bool wait) {
    int64_t end = first + count;
    if (wait) {
        // Decoding must be able to reach the last frame asked for without overwriting it.
        Keep(std::max<int64_t>(first, end - (kRingFrames - kChunkFrames)));
    }
    std::unique_lock<std::mutex> r(ringMutex_);
    if (wait) dataCv_.wait(r, [&] { return quit_ || ended_ || tail_ >= end; });
    // Splits the request into silence, held frames and silence: for frames 100 to 150 with head_
    // 120 and tail_ 140, that is 20, 20 and 10 frames.
    int64_t a = std::clamp(head_, first, end);
    int64_t b = std::clamp(tail_, a, end);
    if (a > first) std::memset(out, 0, (a - first) * 2 * sizeof(float));
    for (int64_t f = a; f < b;) {
        uint32_t at = static_cast<uint32_t>(f % kRingFrames);
        int64_t n = std::min<int64_t>(b - f, kRingFrames - at);
        std::memcpy(out + 2 * (f - first), ring_ + 2 * at, n * 2 * sizeof(float));
        f += n;
    }
    if (b < end) std::memset(out + 2 * (b - first), 0, (end - b) * 2 * sizeof(float));
    // Silence past the end of a finished stream is no underrun, nor are frames already dropped.
    return b == end || ended_;
}
