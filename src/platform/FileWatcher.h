// Watches a set of files for saves with inotify, on the folders that hold them, so that an
// editor that saves by writing a new file and renaming it over the old one is seen as well
// as one that writes in place. Writes that come in a burst are collected until the folders
// have been quiet for a settle time, so that a half-written file is never handed on.
// Main thread only; nothing runs in the background.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CFileWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // A watched file that changed, with what the file system holds now.
    struct Change {
        std::string path;  // as given to Watch
        bool deleted;      // no file is there any more
    };

    explicit CFileWatcher(std::chrono::milliseconds settle = std::chrono::milliseconds(100));
    ~CFileWatcher();
    CFileWatcher(const CFileWatcher&) = delete;
    CFileWatcher& operator=(const CFileWatcher&) = delete;

    // Replaces the watched set with these files (operating-system paths). False when the
    // kernel gives no more watches or no inotify instance; `error` then says why, and the
    // watcher watches nothing.
    bool Watch(const std::vector<std::string>& files, std::string* error);
    // Stops watching everything.
    void Stop();
    bool IsWatching() const { return fd_ >= 0; }
    // The inotify descriptor, readable when events wait (-1 when not watching).
    int GetFd() const { return fd_; }

    // Reads what waits, waiting up to timeoutMs for the first event (0: only what is there
    // now). Returns the changed files once no event came for the settle time, each once,
    // and nothing while a burst is still going on.
    std::vector<Change> Poll(int timeoutMs = 0);
    // The time the collected burst is due, or nothing pending (time_point::max()).
    Clock::time_point DueTime() const;

private:
    void ReadEvents();

    std::chrono::milliseconds settle_;
    int fd_ = -1;
    // Watch descriptor to folder, and per folder the names watched in it with their paths (a
    // file named two ways is reported under both).
    std::map<int, std::string> folders_;
    std::map<std::string, std::map<std::string, std::set<std::string>>> names_;
    std::set<std::string> pending_;
    Clock::time_point lastEvent_{};
};
