#include "app/ErrorPanel.h"

#include <atomic>
#include <cctype>
#include <chrono>

#include "runtime/Log.h"
#include "runtime/Text.h"
#ifdef QM_HAS_SCRIPT
#include "script/Script.h"
#endif

namespace {

// Slot 0 is standard error's, slot 2 the tools' error capture and the last slot the engine's
// captures' (a reload takes it while it runs): the panel keeps a slot of its own.
constexpr unsigned kPanelSinkSlot = 1;

std::atomic<CErrorPanel*> g_panel{nullptr};

// A render error that carries the demo time differs every frame: messages that differ only in
// their numbers count as repeats, as the script host's own throttling counts them.
std::string WithoutNumbers(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
                ++i;
            out += '#';
        } else {
            out += text[i++];
        }
    }
    return out;
}

int PanelSink(unsigned level, const char16_t* text) {
    if (level < LOG_ERROR) return 0;
    CErrorPanel* panel = g_panel.load();
    if (!panel) return 0;
    panel->Add("error: " + ToUtf8(text));
    return 1;
}

#ifdef QM_HAS_SCRIPT
void PanelScriptError(const char* text) {
    if (CErrorPanel* panel = g_panel.load()) panel->Add(text);
}
#endif

}  // namespace

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void CErrorPanel::Add(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    std::string key = WithoutNumbers(line);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keys_.empty() && keys_.back() == key) {
        // A repeat is no news: it does not keep the panel up.
        entries_.back().text = line;
        ++entries_.back().count;
        return;
    }
    entries_.push_back({line, 1});
    keys_.push_back(key);
    if (entries_.size() > kMaxEntries) {
        entries_.erase(entries_.begin());
        keys_.erase(keys_.begin());
    }
    lastNew_ = clock_();
}

void CErrorPanel::Toggle() {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = !shown_;
}

bool CErrorPanel::IsShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::vector<CErrorPanel::Entry> CErrorPanel::Visible(float* opacity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *opacity = 0;
    if (!shown_ || lastNew_ < 0) return {};
    double age = clock_() - lastNew_;
    if (!(age < kFadeSeconds)) return {};
    *opacity = age < kFadeSeconds - 1 ? 1.0f : static_cast<float>(kFadeSeconds - age);
    return entries_;
}

void InstallErrorPanel(CErrorPanel* panel) {
    g_panel.store(panel);
    SetLogSink(kPanelSinkSlot, panel ? PanelSink : nullptr);
#ifdef QM_HAS_SCRIPT
    SetScriptErrorListener(panel ? PanelScriptError : nullptr);
#endif
}
