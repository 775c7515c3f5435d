/*
 * Turns inotify events on folders into settled lists of changed files. Watch builds a table from
 * folder to file name to the caller's paths and adds one kernel watch per folder. Poll calls
 * ReadEvents, which matches events against that table, gathers hits in pending_ and moves
 * lastEvent_ forward; once settle_ has passed since the last hit, Poll looks at each pending path
 * on disk and hands the batch out. With fd_ at -1 nothing is watched and Poll returns empty at
 * once.
 */
#include "platform/FileWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Saves in place (write, close) and saves by rename (a new file moved over the old one);
// deletions and moves away are reported as such once the burst settles.
constexpr uint32_t kFolderEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

// Cuts at the last slash: "a/b.txt" gives "a" and "b.txt", "/b.txt" gives "/" and "b.txt", and a
// bare "b.txt" gets the folder ".". A path ending in a slash leaves the name empty, and Watch
// skips it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// The same folder named two ways must share one watch: the kernel would give both names the
// same watch descriptor.
std::string CanonicalFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

}  // namespace

CFileWatcher::CFileWatcher(std::chrono::milliseconds settle) : settle_(settle) {}

CFileWatcher::~CFileWatcher() {
    Stop();
}

void CFileWatcher::Stop() {
    // Closing the descriptor also drops its kernel watches, so none are removed one by one.
    // Changes still pending are forgotten with them.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
    names_.clear();
    pending_.clear();
}

bool CFileWatcher::Watch(const std::vector<std::string>& files, std::string* error) {
    Stop();
    // Non-blocking because ReadEvents reads until the queue is empty; its last read would
    // otherwise hang.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        if (error)
            *error = std::string("no inotify instance: ") + std::strerror(errno) +
                     (errno == EMFILE ? " (the process's open files, or the kernel's "
                                        "fs.inotify.max_user_instances)"
                                      : "");
        return false;
    }
    for (const std::string& file : files) {
        std::string folder, name;
        SplitPath(file, folder, name);
        if (!name.empty()) names_[CanonicalFolder(folder)][name].insert(file);
    }
    for (const auto& [folder, names] : names_) {
        int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
        if (wd >= 0) {
            folders_[wd] = folder;
            continue;
        }
        // Saved at once, since building the message below could overwrite errno.
        int e = errno;
        // A folder that is gone cannot be saved into; the rest is still worth watching.
        if (e == ENOENT || e == ENOTDIR || e == EACCES) continue;
        if (error)
            *error = "cannot watch " + folder + ": " + std::strerror(e) +
                     (e == ENOSPC ? " (the kernel allows no more inotify watches, "
                                    "fs.inotify.max_user_watches)"
                                  : "");
        Stop();
        return false;
    }
    return true;
}

void CFileWatcher::ReadEvents() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (char* p = buffer; p < buffer + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            // Events vary in length: a header, then len bytes of padded name. Stepping on before
            // the checks lets each continue below reach the next event.
            p += sizeof(inotify_event) + ev->len;
            // Tested before the folder lookup because an overflow event carries descriptor -1,
            // which matches no folder.
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: any watched file may have changed.
                for (const auto& [folder, names] : names_)
                    for (const auto& [name, paths] : names) pending_.insert(paths.begin(), paths.end());
                lastEvent_ = Clock::now();
                continue;
            }
            auto folder = folders_.find(ev->wd);
            if (folder == folders_.end() || ev->len == 0) continue;
            const auto& names = names_[folder->second];
            auto found = names.find(ev->name);
            if (found == names.end()) continue;
            pending_.insert(found->second.begin(), found->second.end());
            // Only hits restart the settle time, so a busy neighbour file in the same folder
            // cannot hold a batch back.
            lastEvent_ = Clock::now();
        }
    }
}

CFileWatcher::Clock::time_point CFileWatcher::DueTime() const {
    return pending_.empty() ? Clock::time_point::max() : lastEvent_ + settle_;
}

std::vector<CFileWatcher::Change> CFileWatcher::Poll(int timeoutMs) {
    std::vector<Change> changes;
    if (fd_ < 0) return changes;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        ReadEvents();
        Clock::time_point now = Clock::now();
        // With a settle time of 100 ms and hits at 0 and 60 ms, the batch is due at 160 ms. A call
        // that times out earlier returns empty but keeps pending_ for the next one.
        if (!pending_.empty() && now >= DueTime()) break;
        Clock::time_point until = std::min(deadline, DueTime());
        if (now >= until) {
            if (now >= deadline) return changes;
            continue;
        }
        // Rounded up: 0.4 ms cut down to 0 would make poll return at once and the loop spin.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(wait, INT_MAX)));
    }
    for (const std::string& path : pending_) {
        struct stat st;
        // Deletion is judged from the disk now, not from the events, so a file removed and
        // recreated within the burst counts as changed.
        changes.push_back({path, ::stat(path.c_str(), &st) != 0});
    }
    pending_.clear();
    return changes;
}
