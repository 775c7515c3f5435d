// The errors and warnings of a demo playing in a window, kept for the panel at the bottom of
// the picture: the last few messages as standard error shows them, repeats collapsed, shown
// until ten seconds after the last new one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Seconds on a steady clock; tests inject their own.
using PanelClock = double (*)();
double SteadySeconds();

class CErrorPanel {
public:
    static constexpr size_t kMaxEntries = 6;
    static constexpr double kFadeSeconds = 10.0;

    struct Entry {
        std::string text;
        uint32_t count;  // 1, or how often it came in a row of repeats
    };

    explicit CErrorPanel(PanelClock clock = SteadySeconds) : clock_(clock) {}

    // Any thread: the log's sinks run on the logging thread.
    void Add(const std::string& text);
    // F2: hidden panels stay hidden whatever comes in, until shown again.
    void Toggle();
    bool IsShown() const;
    // The entries to draw now, oldest first, and how opaque (1 down to 0 over the last second
    // of the ten); empty once faded, hidden or before any message.
    std::vector<Entry> Visible(float* opacity) const;

private:
    PanelClock clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::string> keys_;  // the entries' texts without their numbers
    double lastNew_ = -1;
    bool shown_ = true;
};

// The panel the log and the script host feed while it is installed; null uninstalls. The log
// sink takes errors in the words standard error gives them ("error: " and the message).
void InstallErrorPanel(CErrorPanel* panel);
