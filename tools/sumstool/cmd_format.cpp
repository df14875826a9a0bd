// sumstool format VALUE PICTURE / sumstool deformat TEXT PICTURE
#include <cstdio>
#include <string>

#include "runtime/dates.h"
#include "runtime/picture.h"
#include "tools/sumstool/command.h"

namespace sums::tool {
namespace {

const char kFormatUsage[] =
    "usage: sumstool format VALUE PICTURE\n"
    "  Shows VALUE through the display picture PICTURE and prints the text on\n"
    "  one line, blanks kept. Numbers are written plainly (-1234.5, 3e6). For a\n"
    "  date picture VALUE is a standard date (73330) or YYYY-MM-DD; for a time\n"
    "  picture a standard time or HH:MM[:SS[.hh]].\n"
    "  examples: sumstool format 1234567 @n-14    sumstool format 2001-10-05 @d3\n"
    "  An invalid picture prints an empty line and exits 1.\n";

const char kDeformatUsage[] =
    "usage: sumstool deformat TEXT PICTURE\n"
    "  Reads display TEXT back through PICTURE and prints the bare value: a\n"
    "  plain number, or a date or time as its standard number.\n"
    "  examples: sumstool deformat '1,234.50-' @n12.2-   sumstool deformat 1/5/01 @d1\n"
    "  An invalid picture prints an empty line and exits 1.\n";

// Checks the half-open range [from, to). An empty range counts as not all digits.
bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "YYYY-MM-DD" as a standard date; anything else is left to the picture.
std::string DateValue(const std::string& v) {
  // Only the exact ten-character YYYY-MM-DD shape is converted.
  if (v.size() == 10 && v[4] == '-' && v[7] == '-' && AllDigits(v, 0, 4) && AllDigits(v, 5, 7) &&
      AllDigits(v, 8, 10)) {
    // DateFromParts takes month, day and year in that order: "2001-10-05" becomes
    // DateFromParts(10, 5, 2001). A negative result is printed as 0.
    int32_t d =
        DateFromParts(std::stoi(v.substr(5, 2)), std::stoi(v.substr(8, 2)), std::stoi(v.substr(0, 4)));
    return std::to_string(d < 0 ? 0 : d);
  }
  return v;
}

// "HH:MM[:SS[.hh]]" as a standard time.
std::string TimeValue(const std::string& v) {
  // The accepted shapes are lengths 5 (HH:MM), 8 (HH:MM:SS) and 11 (HH:MM:SS.hh). For example,
  // "09:30:15.50" becomes TimeFromParts(9, 30, 15, 50); any other text is returned unchanged for
  // the picture to read.
  if (v.size() < 5 || v[2] != ':' || !AllDigits(v, 0, 2) || !AllDigits(v, 3, 5)) return v;
  int s = 0, hh = 0;
  if (v.size() >= 8) {
    if (v[5] != ':' || !AllDigits(v, 6, 8)) return v;
    s = std::stoi(v.substr(6, 2));
    if (v.size() == 11 && v[8] == '.' && AllDigits(v, 9, 11))
      hh = std::stoi(v.substr(9, 2));
    else if (v.size() != 8)
      return v;
  } else if (v.size() != 5) {
    return v;
  }
  return std::to_string(TimeFromParts(std::stoi(v.substr(0, 2)), std::stoi(v.substr(3, 2)), s, hh));
}

// The output line is written first whatever the picture's validity; only afterwards does an
// invalid picture add the stderr message and status 1.
int Print(const Picture& pic, const std::string& out, const char* cmd, const std::string& picture_text) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  if (!pic.valid()) {
    std::fprintf(stderr, "sumstool %s: invalid picture '%s'\n", cmd, picture_text.c_str());
    return 1;
  }
  return 0;
}

int RunFormat(const Args& args);
int RunDeformat(const Args& args);

// The usage arrays are defined above, and RunFormat and RunDeformat are declared above, so both
// tables can be filled in here.
const Command kFormat{"format", "show a value through a display picture", kFormatUsage, RunFormat};
const Command kDeformat{"deformat", "read display text back through a picture", kDeformatUsage, RunDeformat};

int RunFormat(const Args& args) {
  if (args.size() != 2) return UsageError(kFormat, "expected VALUE and PICTURE");
  const Picture& pic = CachedPicture(args[1]);
  std::string value = args[0];
  // Only date and time pictures get their shorthand converted; every other value is passed to
  // Format as typed.
  if (pic.cls == PictureClass::kDate) value = DateValue(value);
  if (pic.cls == PictureClass::kTime) value = TimeValue(value);
  return Print(pic, Format(pic, value), "format", args[1]);
}

int RunDeformat(const Args& args) {
  if (args.size() != 2) return UsageError(kDeformat, "expected TEXT and PICTURE");
  const Picture& pic = CachedPicture(args[1]);
  return Print(pic, Deformat(pic, args[0]), "deformat", args[1]);
}

// These are constructed during static initialization, after kFormat and kDeformat above them in
// this file.
CommandRegistration format_registration(kFormat);
CommandRegistration deformat_registration(kDeformat);

}  // namespace
}  // namespace sums::tool
