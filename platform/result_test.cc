#include "platform/result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/test_support.h"

namespace {

using testing_support::slurp;
using testing_support::TempDir;

class ResultFile : public ::testing::Test {
 protected:
  ResultFile() { result::reset(); }
  ~ResultFile() override { result::reset(); }
};

// DOS text (code page 437) becomes UTF-8; quotes, backslashes and control
// characters are escaped; a DOS date reads as a date.
TEST_F(ResultFile, TextPathsAndDatesAreValidJson) {
  TempDir tmp;
  result::open((tmp / "r.json").string(), "diskset-install");
  result::set_line_source([] { return 12ul; });
  result::file_written({"C:\\SB\\\"Q\".TXT", 5, 0xBEEF,
                        (14u << 25 | 2u << 21 | 2u << 16) | (10u << 11 | 6u << 5 | 22u)});
  result::answer({"string", "Name:", "M\x81ller\x01", {}});
  result::end(result::Ending::kError, "Line: 12 Syntax Error: \n\"@X\" was not expected");
  result::end(result::Ending::kFinished);  // the first ending counts
  const std::string json = result::json(result::record(), 3);
  EXPECT_NE(json.find("\"ending\": \"error\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"message\": \"Line: 12 Syntax Error: \\n\\\"@X\\\" was not expected\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"line\": 12,"), std::string::npos);
  EXPECT_NE(json.find("\"exit_code\": 3,"), std::string::npos);
  EXPECT_NE(json.find("{\"path\": \"C:\\\\SB\\\\\\\"Q\\\".TXT\", \"size\": 5, \"crc16\": 48879, "
                      "\"date\": \"1994-02-02 10:06:44\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"answer\": \"M\xC3\xBCller\\u0001\""), std::string::npos) << json;
}

// The file is written whole over an older one, with the umask's mode; a
// run without --result writes nothing and records nothing.
TEST_F(ResultFile, WrittenWholeInPlaceOfTheOldFile) {
  TempDir tmp;
  const auto file = tmp.file("r.json", std::string(10000, 'x'));
  result::open(file.string(), "treedel");
  ASSERT_TRUE(result::write(0));
  const std::string json = slurp(file);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  EXPECT_NE(json.find("\"files_written\": [],"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  struct stat st {};
  ::stat(file.c_str(), &st);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  result::reset();
  result::disk_asked("input", 'A', "Disk 2");
  result::file_kept({"C:\\X", "no-overwrite"});
  EXPECT_TRUE(result::record().disks.empty());
  EXPECT_TRUE(result::record().kept.empty());
  EXPECT_TRUE(result::write(0));
}

}  // namespace
