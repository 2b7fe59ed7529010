/*
 * Gives tests the expected output of a phi calculator and the surroundings to run it in. Program
 * output goes through normalise, which masks the run time and shortens long listings; transcript
 * and report build their text on expectedlisting in that same reduced form, so the two sides can
 * be compared as plain strings. The fixture vouches for the first 20,000 places, while gmplisting
 * computes a listing independently for other lengths. The scoped classes make their change in the
 * constructor and undo it in the destructor, so the object must live as long as the code under
 * test runs.
 */
#include "test_support.h"

#include <grp.h>
#include <gmp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/product/products.h"
#include "engine/testhooks.h"
#include "system/running/threads.h"

std::unique_ptr<bignum> number(const std::string& text) {
  auto n = std::make_unique<bignum>();
  const int cells = static_cast<int>(text.size());
  // Cell 0 holds the least significant digit, so the text is stored backwards: "120" gives cells
  // 0, 2, 1 and a length of 3. Empty text skips the loop and leaves the length 0.
  for (int i = 0; i < cells; ++i) n->digit[i] = text[cells - 1 - i] - '0';
  n->len = cells;
  return n;
}

std::string text(const bignum& n) {
  std::string digits;
  for (int i = n.len - 1; i >= 0; --i) digits += static_cast<char>('0' + n.digit[i]);
  return digits;
}

const std::string& fixturelisting() {
  static const std::string listing = [] {
    std::ifstream file(PHI_FIXTURE);
    std::string line;
    // 20002 is "1." plus 20,000 digits; getline has already dropped the newline. A throw here
    // leaves the static uninitialised, so the next call tries the file again.
    if (!std::getline(file, line) || line.size() != 20002) throw std::runtime_error("bad fixture " PHI_FIXTURE);
    return line;
  }();
  return listing;
}

std::string fixtureprefix(int places) {
  // The 2 covers "1.", so 3 places take five characters, "1.618". Past 20,000 places substr just
  // returns the whole listing.
  return places <= 0 ? "1" : fixturelisting().substr(0, static_cast<std::size_t>(places) + 2);
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "phi-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the path
  // is final only after this call.
  if (!::mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::read(const std::string& name) const {
  std::ifstream file(path_ + "/" + name, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string ScratchFolder::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so without the sort comparisons could vary between
  // runs.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

namespace {
const std::string consolerule = "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
const std::string filerule(54, '_');
}  // namespace

std::string timefigure(const std::string& text) {
  const std::string::size_type begin = text.find("Produced in ");
  if (begin == std::string::npos) return "";
  const std::string::size_type figure = begin + 12;
  // With no space after the figure, the count becomes huge and substr takes the rest of the text.
  return text.substr(figure, text.find(' ', figure) - figure);
}

std::string normalise(const std::string& text) {
  std::istringstream lines(text);
  std::string result;
  std::string line;
  const std::size_t fixturesize = fixturelisting().size();
  while (std::getline(lines, line)) {
    if (line.compare(0, 12, "Produced in ") == 0) {
      const std::string figure = timefigure(line);
      const std::string::size_type point = figure.find('.');
      // For "0.123" the point is at 1 and the size is 5, which is 1 + 4. A figure such as "0.12"
      // fails and stays unmasked, so the comparison shows it.
      const bool wellformed = point != std::string::npos && point > 0 && figure.size() == point + 4 &&
                              figure.find_first_not_of("0123456789.") == std::string::npos;
      if (wellformed) line.replace(12, figure.size(), "#.###");
    }
    if (line.size() > fixturesize && line.compare(0, 2, "1.") == 0) {
      // A listing of 20,005 places is 20,007 characters and ends in "+5 more"; the digits past the
      // fixture are counted, not checked.
      line = line.substr(0, fixturesize) + "+" + std::to_string(line.size() - fixturesize) + " more";
    }
    result += line;
    // getline reaches the end of the stream only on a last line without a newline, so the text
    // keeps its exact ending.
    if (!lines.eof()) result += '\n';
  }
  return result;
}

std::string expectedlisting(int places) {
  if (places <= 20000) return fixtureprefix(places);
  return fixturelisting() + "+" + std::to_string(places - 20000) + " more";
}

std::string transcript(const std::string& shown, int places) {
  return "Korvint Phi calculator\nbased on square root of 5\nPlease enter maximum decimal place(s):\n"
         "Calculating the first " + shown + " decimal place(s):\n"
         "First " + shown + " Decimal Place(s) of 5's square root is calculated\n\n"
         "Phi calculation is done!\n" + consolerule + "\n" + expectedlisting(places) + "\n" + consolerule +
         "\nProduced in #.### Seconds\nSave in a file?(y|n):";
}

std::string report(const std::string& shown, int places) {
  return "Phi produced by Korvint Phi calculator\nRepresnting the first " + shown +
         " decimal place(s) of Phi\nProduced in #.### second(s)\n" + filerule + "\n" + expectedlisting(places) +
         "\n" + filerule + "\n";
}

std::string capacitynotice() {
  return "phi: the count exceeds the maximum of 1000197 decimal places; calculating 1000197\n";
}

pid_t startchild(const std::function<int()>& body, bool unprivileged) {
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobodyid) != 0 || ::setuid(nobodyid) != 0)) {
      ::_exit(125);
    }
    ::_exit(body());
  }
  return child;
}

std::string readtoend(int fd) {
  std::string text;
  char buffer[1 << 16];
  // The loop stops on 0 and on an error alike; on Linux, reading a terminal's master side fails
  // once the other side is closed.
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(count));
  return text;
}

int inchild(const std::function<int()>& body, bool unprivileged) {
  const pid_t child = startchild(body, unprivileged);
  int status = -1;
  // The result is the raw wait status, to be taken apart with WIFEXITED and its relatives; it
  // stays -1 if the fork failed.
  if (child > 0) ::waitpid(child, &status, 0);
  return status;
}

std::string gmplisting(long places) {
  mpz_t unit;
  mpz_t root;
  mpz_inits(unit, root, nullptr);
  mpz_ui_pow_ui(unit, 10, static_cast<unsigned long>(places));
  // For 2 places unit is 100, the root of 50000 is 223, and (223 + 100) / 2 rounds down to 161,
  // giving "1.61".
  mpz_mul(root, unit, unit);
  mpz_mul_ui(root, root, 5);
  mpz_sqrt(root, root);
  mpz_add(root, root, unit);
  mpz_fdiv_q_2exp(root, root, 1);
  // mpz_sizeinbase may be one too high in base 10, and the extra byte holds the terminator; the
  // resize below trims to the real length.
  std::string digits(mpz_sizeinbase(root, 10) + 1, '\0');
  mpz_get_str(&digits[0], 10, root);
  digits.resize(std::strlen(digits.c_str()));
  mpz_clears(unit, root, nullptr);
  return places == 0 ? digits : digits.insert(1, ".");
}

std::string enginesetup::name() const {
  return std::string(kernels->name) + " kernels, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

std::vector<enginesetup> enginesetups() {
  std::vector<enginesetup> setups;
  for (const transformkernels* kernels : {&portablekernels(), avx2kernels(), ifmakernels()}) {
    if (kernels == nullptr) continue;
    for (int threads : {1, 2, 3, 8}) setups.push_back({kernels, threads});
  }
  return setups;
}

ThreadsInUse::ThreadsInUse(int count) : earlier_(threadsinuse()) { usethreads(count); }

ThreadsInUse::~ThreadsInUse() { usethreads(earlier_); }

// Members initialise in declaration order, so the current kernels are noted and the thread count
// set before the body switches kernels. On destruction the body runs first, then threads_ restores
// the count.
EngineInUse::EngineInUse(const enginesetup& setup) : earlier_(currentkernels()), threads_(setup.threads) {
  usekernels(*setup.kernels);
  usesharedfrom(2);
}

EngineInUse::~EngineInUse() {
  usekernels(earlier_);
  usesharedfrom(0);
}

SmallDisk::SmallDisk(const std::string& at) : at_(at) {
  // A failed mount, as without the privilege, only leaves mounted_ false, so callers should ask
  // mounted() before relying on the 256k limit.
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH lets the unmount go through even while files on it are still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}
