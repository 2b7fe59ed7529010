#include "frontends/dialogue.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "described/phi.h"
#include "engine/root/rootdigits.h"
#include "system/output/consoleout.h"
#include "system/saving/savefile.h"

namespace {

const char* const consolerule = "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

// Milliseconds on the monotonic clock.
std::int64_t monotonicmillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads a signed decimal integer; a value out of range saturates and leaves the stream readable,
// as only a missing number fails it.
long long readcount(std::istream& in) {
  long long count = 0;
  in >> count;
  if (in.fail() && !in.bad() && count != 0) in.clear(in.rdstate() & ~std::ios::failbit);
  return count;
}

// The count to compute for the one asked for: at most maxdecplace, at least the 32-bit minimum.
std::int32_t placesfor(long long asked) {
  if (asked > maxdecplace) return maxdecplace;
  if (asked < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(asked);
}

// The seconds as the report shows them: fixed point, three decimals.
std::string formatseconds(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << seconds;
  return text.str();
}

// The six-line result file for the current count.
std::string reporttext(const std::string& seconds, const std::string& listing) {
  std::string text = "Phi produced by Korvint Phi calculator\n";
  text += "Represnting the first " + std::to_string(DecPlace) + " decimal place(s) of Phi\n";
  text += "Produced in " + seconds + " second(s)\n";
  text += filerule;
  text += '\n';
  text += listing;
  text += '\n';
  text += filerule;
  text += '\n';
  return text;
}

// Asks whether to save and writes the result file on y; returns false only when that save failed.
bool savedialogue(std::istream& in, std::ostream& out, std::ostream& err, const std::string& seconds) {
  out << "Save in a file?(y|n):" << std::flush;
  char answer = '\0';
  if (!(in >> answer) || answer != 'y') return true;
  out << "Enter file name:" << std::flush;
  std::string word;
  in >> word;
  const std::string name = word + ".txt";
  const std::string failure = savefile(name, reporttext(seconds, philisting()));
  if (!failure.empty()) {
    err << savefailure(name, failure) << std::endl;
    return false;
  }
  out << word << ".txt saved successfully!" << std::endl;
  return true;
}

}  // namespace

int rundialogue(std::istream& in, std::ostream& out, std::ostream& err) {
  startroot();
  out << "Korvint Phi calculator\nbased on square root of 5\n";
  out << "Please enter maximum decimal place(s):" << std::flush;
  const long long asked = readcount(in);
  DecPlace = placesfor(asked);
  out << '\n' << std::flush;
  if (asked > maxdecplace) {
    err << "phi: the count exceeds the maximum of " << maxdecplace << " decimal places; calculating " << maxdecplace
        << std::endl;
  }
  out << "Calculating the first " << DecPlace << " decimal place(s):" << std::endl;

  const std::int64_t start = monotonicmillis();
  startremainder();
  calc();
  if (lastroot == rootoutcome::failed) err << checkfailednotice << std::endl;
  out << "First " << DecPlace << " Decimal Place(s) of 5's square root is calculated" << std::endl;
  phifinalize();
  out << "\nPhi calculation is done!" << std::endl;
  const std::int64_t end = monotonicmillis();
  const double seconds = static_cast<double>(end - start) / 1000.0;

  out << consolerule << std::endl;
  writephilisting(out);
  out << '\n' << consolerule << '\n';
  out << std::fixed << std::setprecision(3);
  out << "Produced in " << seconds << " Seconds" << std::endl;

  const bool saved = savedialogue(in, out, err, formatseconds(seconds));
  const bool written = flushout(out, err);
  return saved && written ? 0 : 1;
}

void holdconsole(std::time_t (*calendar)(std::time_t*)) {
  using namespace std::chrono;
  const auto begun = steady_clock::now();
  const std::time_t started = calendar(nullptr);
  std::time_t now = calendar(nullptr);
  while (std::difftime(now, started) < 3.0 && steady_clock::now() - begun < seconds(3)) {
    std::this_thread::sleep_for(milliseconds(20));
    now = calendar(nullptr);
  }
}
