/*
 * Exercises the locale layer by writing an environment file of KEY=value lines into a scratch
 * profile directory, calling InitLocale to reload it, and checking the result through Locale(),
 * Message, ButtonCaption, the charset tables and picture formatting. The fixture points
 * SUMSDEMO_HOME and the environment file at that directory before each test. Afterwards it
 * restores both and runs InitLocale again, so the process-wide locale a test builds does not leak
 * into the next test. Settings can also arrive one key at a time through ApplyLocaleSetting, from
 * another file through ApplyLocaleFile, or from the profile's win.ini through the name "windows".
 */
#include "runtime/locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/profile.h"
#include "runtime/charset.h"
#include "runtime/dates.h"
#include "runtime/error.h"
#include "runtime/picture.h"

namespace fs = std::filesystem;

namespace {

using namespace sums;

// Each test gets its own profile directory and environment file and leaves
// the process-wide locale as it found it.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name together keep concurrent runs and different tests apart, and
    // remove_all clears anything left by an aborted earlier run.
    dir_ = fs::temp_directory_path() / ("sums_locale_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Whether the variable existed is recorded separately from its value, so TearDown can unset it
    // instead of leaving an empty value behind.
    const char* old = std::getenv("SUMSDEMO_HOME");
    had_home_ = old != nullptr;
    if (old) old_home_ = old;
    setenv("SUMSDEMO_HOME", dir_.c_str(), 1);
    env_ = (dir_ / "prog.ENV").string();
    // The file itself only appears when a test calls WriteEnv, so a test that writes nothing runs
    // with no environment file at all.
    SetEnvironmentFileForTesting(env_);
  }
  void TearDown() override {
    if (had_home_)
      setenv("SUMSDEMO_HOME", old_home_.c_str(), 1);
    else
      unsetenv("SUMSDEMO_HOME");
    // The override has to be cleared before InitLocale so the reload reads the normal source and
    // not this test's file.
    SetEnvironmentFileForTesting("");
    InitLocale();
    fs::remove_all(dir_);
  }
  // Binary mode keeps the CRLF endings, the 0x1A byte and the raw 8-bit characters exactly as
  // written, so the parser sees them untranslated.
  void WriteEnv(const std::string& text) { std::ofstream(env_, std::ios::binary) << text; }
  fs::path dir_;
  std::string env_;
  bool had_home_ = false;
  std::string old_home_;
};

TEST_F(LocaleTest, EnvironmentFileKeys) {
  // Key names match regardless of case and with a space after MIR. Double or single quotes let a
  // value keep a comma or drop its quotes. Lines with no '=', an overlong key, a non-numeric MSG
  // suffix or an unknown key are skipped without making InitLocale fail.
  WriteEnv(
      "mirmonth = Janvier,Fevrier,\"Mars, le mois\",Avril\r\n"
      "MIRMON=jan,'fev'\r\n"
      "\r\n"
      "MIR AMPM=matin,soir\n"
      "MIRMSG302=Fichier introuvable, vraiment<33  \n"
      "MIRCOLSEQ=zyx,w\n"
      "MIRCASE=\xC0\xC9,\xE0\xE9\n"
      "MIRDIGRAPH=\xDFss,\xC6"
      "AE\n"
      "MIRBUTTON=D'accord,&Oui\n"
      "MIRLFN=on\n"
      "this line has no equals sign\n"
      "A_KEY_THAT_IS_FAR_TOO_LONG_TO_BE_ONE=1\n"
      "MIRMSGabc=ignored\n"
      "UNKNOWN=1\n");
  ASSERT_TRUE(InitLocale());
  const LocaleSettings& loc = Locale();
  EXPECT_EQ(loc.month_names[0], "Janvier");
  EXPECT_EQ(loc.month_names[2], "Mars, le mois");
  EXPECT_EQ(loc.month_names[4], "May");  // not given: unchanged
  EXPECT_EQ(loc.month_abbrevs[1], "fev");
  EXPECT_EQ(loc.am_text, "matin");
  EXPECT_EQ(loc.pm_text, "soir");
  // Message text is not split at commas. "<33" becomes character 33 ('!') even though no '>'
  // closes it, and the trailing spaces are dropped.
  EXPECT_EQ(Message(302), "Fichier introuvable, vraiment!");
  EXPECT_LT(charset::Weight('z'), charset::Weight('y'));
  EXPECT_LT(charset::Weight(','), charset::Weight('w'));  // commas are ordinary characters here
  // MIRCASE pairs its upper and lower lists by position, so 0xC9 maps to 0xE9.
  EXPECT_EQ(charset::ToLower(0xC9), 0xE9);
  EXPECT_EQ(charset::ToUpper('a'), 'A');
  uint8_t a = 0, b = 0;
  // Each MIRDIGRAPH item is three bytes: the character followed by the two it expands to, so 0xDF
  // gives "ss".
  EXPECT_TRUE(charset::Digraph(0xDF, &a, &b));
  EXPECT_EQ(std::string({char(a), char(b)}), "ss");
  EXPECT_EQ(ButtonCaption(0), "D'accord");
  EXPECT_EQ(ButtonCaption(1), "&Oui");
  // Captions that are not listed keep their defaults.
  EXPECT_EQ(ButtonCaption(6), "Cancel");
  EXPECT_TRUE(loc.long_file_names);
  EXPECT_EQ(loc.environment_file, env_);
  // The month names reach the pictures.
  EXPECT_EQ(FormatWith("@d4", std::to_string(DateFromParts(1, 5, 2001))), "Janvier  5, 2001");
  // 13:00 is shown with the PM marker, and "soir" supplies only its first letter, giving "sM".
  EXPECT_EQ(FormatWith("@t7", std::to_string(TimeFromParts(13, 0, 0))), "01:00 sM");
}

// The 0x1A byte ends reading, so the default "Jan" survives. MIRCHARSET=OEM makes later values
// convert from the OEM set, turning 0x84 into 0xE4.
TEST_F(LocaleTest, CtrlZEndsTheFileAndOemValuesAreConverted) {
  WriteEnv(
      "MIRCHARSET=OEM\n"
      "MIRMONTH=J\x84nner\n"  // code page 437: 0x84 is a-umlaut
      "\x1A"
      "MIRMON=never,read\n");
  ASSERT_TRUE(InitLocale());
  EXPECT_TRUE(Locale().oem);
  EXPECT_EQ(Locale().month_names[0], "J\xE4nner");
  EXPECT_EQ(Locale().month_abbrevs[0], "Jan");
}

// Each malformed value is rejected as a whole and the defaults remain. The valid MIRMON line that
// follows still applies, and InitLocale still succeeds.
TEST_F(LocaleTest, MalformedValuesAreSkipped) {
  WriteEnv(
      "MIRCASE=ABC,ab\n"                          // lengths differ
      "MIRDIGRAPH=toolong,ab\n"                   // items must be three characters
      "MIRAMPM=only-one\n"                        // needs two texts
      "MIRMONTH=1,2,3,4,5,6,7,8,9,10,11,12,13\n"  // more than twelve
      "MIRMSG5=<999>x<\n"                         // a code above 255 stays as written
      "=\n"
      "MIRMON=Ene\n");
  ASSERT_TRUE(InitLocale());
  EXPECT_EQ(Locale().am_text, "AM");
  EXPECT_EQ(Locale().month_names[0], "January");
  EXPECT_EQ(Locale().month_abbrevs[0], "Ene");
  EXPECT_EQ(Message(5), "<999>x<");
  EXPECT_FALSE(charset::HasDigraphs());
  // ApplyLocaleSetting rejects an unknown key and an empty value, and matches key names regardless
  // of case.
  EXPECT_FALSE(ApplyLocaleSetting("MIRNOSUCH", "1"));
  EXPECT_FALSE(ApplyLocaleSetting("MIRAMPM", ""));
  EXPECT_TRUE(ApplyLocaleSetting("mirampm", "vorm.,nachm."));
  EXPECT_EQ(Locale().pm_text, "nachm.");
}

TEST_F(LocaleTest, LocaleOperationWithFileOrWindows) {
  ASSERT_TRUE(InitLocale());  // no environment file: nothing to report
  ClearError();
  EXPECT_FALSE(ApplyLocaleFile((dir_ / "missing.ENV").string()));
  // A missing file sets error 302 and records the path for ErrorFile.
  EXPECT_EQ(ErrorCode(), 302);
  EXPECT_EQ(ErrorFile(), (dir_ / "missing.ENV").string());
  EXPECT_FALSE(ApplyLocaleFile(dir_.string()));  // a directory cannot be read
  EXPECT_NE(ErrorCode(), 0);

  std::string other = (dir_ / "other.env").string();
  // The file's settings are laid over the current locale. "ba" as a collating sequence puts 'b'
  // ahead of 'a'.
  std::ofstream(other) << "MIRAMPM=am,pm\nMIRCOLSEQ=ba\n";
  ASSERT_TRUE(ApplyLocaleFile(other));
  EXPECT_EQ(Locale().am_text, "am");
  EXPECT_LT(charset::Weight('b'), charset::Weight('a'));

  ASSERT_TRUE(platform::WriteProfileString("win.ini", "intl", "s1159", "vm"));
  // The reset undoes other.env's "pm". Because "windows" applies only the intl keys present, s1159
  // changes the AM text while the PM text reverts to its default.
  ASSERT_TRUE(InitLocale());
  ASSERT_TRUE(ApplyLocaleFile("windows"));
  EXPECT_EQ(Locale().am_text, "vm");
  EXPECT_EQ(Locale().pm_text, "PM");
  EXPECT_TRUE(charset::IsUpper(0xC9));  // the full Windows-1252 case table
}

TEST_F(LocaleTest, ProfileBuildsTheLocalePictures) {
  const int64_t oct5 = DateFromParts(10, 5, 2001);
  const int64_t t = TimeFromParts(9, 5, 7);
  struct Case {
    const char *key, *value, *picture;
    int64_t v;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, "@d17", oct5, "10/05/01"},
      {nullptr, nullptr, "@t8", t, "09:05:07 AM"},
      {"sShortDate", "d.M.yyyy", "@d17", oct5, " 5.10.2001"},
      {"sShortDate", "yyyy-MM-dd", "@d17", oct5, "2001-10-05"},
      {"sShortDate", "dd/MM/yy", "@d17", DateFromParts(3, 4, 2001), "04/03/01"},
      {"sLongDate", "dddd, d MMMM yyyy", "@d18", oct5, " 5 October 2001"},
      {"sLongDate", "MMM d', 'yy", "@d18", oct5, "Oct  5, 01"},
      {"iTime", "1", "@t7", TimeFromParts(13, 5, 0), "13:05"},
      {"iTLzero", "0", "@t8", t, " 9:05:07 AM"},
      {"sTime", ".", "@t7", TimeFromParts(9, 5, 0), "09.05 AM"},
  };
  for (const auto& c : cases) {
    // Removing win.ini keeps keys from earlier cases from accumulating. With no key written, the
    // defaults build the pictures.
    fs::remove(dir_ / "win.ini");
    if (c.key) {
      ASSERT_TRUE(platform::WriteProfileString("win.ini", "intl", c.key, c.value));
    }
    InitLocale();
    // CachedPicture must reflect the locale that was just rebuilt. For example, "d.M.yyyy" pads a
    // one-digit day with a space: " 5.10.2001".
    EXPECT_EQ(Format(CachedPicture(c.picture), c.v), c.want) << (c.key ? c.key : "defaults");
    std::string back = Deformat(CachedPicture(c.picture), c.want);
    EXPECT_EQ(back, std::to_string(c.v)) << (c.key ? c.key : "defaults");
  }
}

}  // namespace
