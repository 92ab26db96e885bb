/*
 * Holds two process-wide scales, an explicit one and the desktop's, and converts program lengths
 * to device pixels with the one in force. DesktopScale only computes a result from the texts it is
 * given; it takes effect once it is passed to SetDesktopScale. Both setters put their input
 * through the same range check, so a reader can use what Scale returns without clamping it.
 */
#include "kernel/Scale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace display {

namespace {

// Zero stands for not set: SetScale stores it for any value out of range, and Scale then falls
// through to g_desktop.
std::atomic<double> g_explicit{0};
std::atomic<double> g_desktop{1};

bool InRange(double scale) { return std::isfinite(scale) && scale >= kMinScale && scale <= kMaxScale; }

// A number that fills the whole text (surrounding blanks aside); false
// otherwise.
bool ParseNumber(const std::string& text, double& value) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t\r");
  if (begin == std::string::npos) return false;
  const std::string number = text.substr(begin, end - begin + 1);
  char* stop = nullptr;
  value = std::strtod(number.c_str(), &stop);
  // strtod stops at the first character it cannot use, so "96x" fails on the leftover x; "inf" is
  // consumed whole and fails only the finite test.
  return stop != number.c_str() && *stop == '\0' && std::isfinite(value);
}

// The value of Xft.dpi (or Xft*dpi) in the resources' text, 0 when none.
double XftDpi(const std::string& resources) {
  std::istringstream lines(resources);
  std::string line;
  double dpi = 0;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    double value = 0;
    // A later line of the same name wins, as in the resource database.
    if ((name == "Xft.dpi" || name == "Xft*dpi") && ParseNumber(line.substr(colon + 1), value) && value > 0)
      dpi = value;
  }
  return dpi;
}

}  // namespace

double Scale() {
  const double set = g_explicit.load();
  return set > 0 ? set : g_desktop.load();
}

void SetScale(double scale) { g_explicit.store(InRange(scale) ? scale : 0); }

void SetDesktopScale(double scale) { g_desktop.store(InRange(scale) ? scale : 1); }

double DesktopScale(const std::string& resources, const char* gdkScale, const char* gdkDpiScale) {
  double scale = 0;
  if (const double dpi = XftDpi(resources); dpi > 0) {
    scale = dpi / 96.0;
  } else {
    double whole = 1, fonts = 1;
    const bool hasWhole = gdkScale != nullptr && ParseNumber(gdkScale, whole) && whole > 0;
    const bool hasFonts = gdkDpiScale != nullptr && ParseNumber(gdkDpiScale, fonts) && fonts > 0;
    if (hasWhole || hasFonts) scale = (hasWhole ? whole : 1) * (hasFonts ? fonts : 1);
  }
  if (scale <= 0) return 1;
  // 98 dpi gives 1.02, or 8.17 eighths, which rounds to 8 and so to 1; 120 dpi gives exactly 10
  // eighths, 1.25.
  scale = std::round(scale * 8) / 8;
  return std::min(kMaxScale, std::max(kMinScale, scale));
}

int ToDevice(int value) { return ToDevice(value, Scale()); }

int ToDevice(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

}  // namespace display
