#include "frontends/progressline.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "tuning.h"

namespace {

const char* const phasenames[] = {"computing the square root", "checking the root", "writing"};

// The terminal's width, or 80 when it cannot be told.
int columnsof(int terminal) {
  winsize size{};
  if (::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

double phaseend(int phase) { return phaseends[std::clamp(phase, 0, 2)]; }

double runfraction(int phase, std::uint64_t done, std::uint64_t total) {
  phase = std::clamp(phase, 0, 2);
  const double begin = phase == 0 ? 0.0 : phaseends[phase - 1];
  const double part = total == 0 ? 0.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  return begin + part * (phaseends[phase] - begin);
}

double follow(progressfollow& f, double reported, double cap, double now) {
  if (reported != f.reported) {
    f.reported = reported;
    f.reportedat = now;
  }
  double estimate = f.reported;
  if (f.reported > 0 && f.reportedat > 0 && now > f.reportedat) {
    estimate += f.reported / f.reportedat * (now - f.reportedat);
  }
  f.shown = std::max(f.shown, std::min({estimate, std::max(cap, f.reported), 1.0}));
  return f.shown;
}

std::string clocktime(double seconds) {
  const long whole = std::lround(std::max(0.0, seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string progresstext(int phase, double share, double elapsed, int columns) {
  const int percent = static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100));
  // The fields, least useful first: the time so far, the phase, the estimate, the program's name;
  // the percentage goes last. The estimate waits for a second of the run and a percent of it.
  std::string fields[] = {clocktime(elapsed), phasenames[std::clamp(phase, 0, 2)], "", "phi:"};
  if (elapsed >= 1.0 && share >= 0.01 && share < 1.0) fields[2] = "about " + clocktime(elapsed * (1 - share) / share) + " left";
  const auto room = static_cast<std::size_t>(std::max(columns - 1, 0));
  for (std::size_t left = 0;; ++left) {
    // "phi: 25% computing the square root, 0:45, about 2:15 left", less the first left fields.
    std::string line = left < 4 ? "phi: " : "";
    line += std::to_string(percent) + "%";
    if (left < 2) line += " " + fields[1];
    if (left < 1) line += ", " + fields[0];
    if (left < 3 && !fields[2].empty()) line += ", " + fields[2];
    if (line.size() <= room) return line;
    if (left == 4) return "";
  }
}

bool termerases(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

progressdisplay::progressdisplay(std::ostream& err, const rootprogress& progress, int terminal, bool erase)
    : err_(err), progress_(progress), terminal_(terminal), erase_(erase) {
  if (terminal < 0) return;
  try {
    thread_ = std::thread([this] { show(); });
  } catch (const std::system_error&) {
    // Without a thread to show it, the run goes on without a progress line.
  }
}

void progressdisplay::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void progressdisplay::show() {
  using namespace std::chrono;
  const auto begun = steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, milliseconds(500), [this] { return stopped_; })) return;
  progressfollow followed;
  do {
    const int phase = progress_.phase;
    const double reported = runfraction(phase, progress_.done, progress_.total);
    const double now = duration<double>(steady_clock::now() - begun).count();
    // Between reports the share moves on no further than most of the way to the phase's end.
    const double cap = reported + 0.9 * (phaseend(phase) - reported);
    const double share = follow(followed, reported, cap, now);
    const std::string line = progresstext(phase, share, now, columnsof(terminal_));
    err_ << '\r' << line << clearing(line.size()) << std::flush;
  } while (!wake_.wait_for(lock, milliseconds(100), [this] { return stopped_; }));
  err_ << '\r' << clearing(0) << std::flush;
  if (!erase_) err_ << '\r' << std::flush;
}

std::string progressdisplay::clearing(std::size_t written) {
  if (erase_) return "\033[K";
  const std::string spaces(shown_ > written ? shown_ - written : 0, ' ');
  shown_ = written;
  return spaces;
}
