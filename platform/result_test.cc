#include "platform/result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/host_options.h"
#include "platform/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::TempDir;

// A folder name no shell or JSON writer may take for granted.
const std::string kHostileName = "q\"b\\s'\xC3\xA9 \xFF";

// Does python3's json module read `text`?
bool valid_json(const TempDir& tmp, const std::string& text) {
  const fs::path file = tmp / "check.json";
  std::ofstream(file, std::ios::binary) << text;
  const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1], "
                          "encoding=\"utf-8\"))' '" + file.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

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

// What the run made on its drives, what it left and why, with names and
// texts that need escaping: the document stays valid JSON. A full disk
// says in the message how many bytes were missing.
TEST_F(ResultFile, ChangesKeptFilesAndAFullDisk) {
  TempDir tmp;
  result::open((tmp / "r.json").string(), "diskset-install");
  result::directory_made("C:\\{A}'~!");
  result::directory_made("C:\\TMP");
  result::file_written({"C:\\{A}'~!\\KEVO.TMP", 1, 2, 0});
  result::file_written({"C:\\{A}'~!\\N&%.TXT", 1, 2, 0});
  result::file_removed("C:\\{A}'~!\\KEVO.TMP");
  result::directory_removed("C:\\TMP");
  result::file_kept({"C:\\{A}'~!\\BAD.SYS", "damaged"});
  result::disk_full("C:\\{A}'~!\\BIG.DAT", 18000);
  result::answer({"check-boxes", "Pick \"one\" \\ or \x81", "", {"A \"b\""}});
  result::end(result::Ending::kError, "Unable to write file");
  const result::Record& r = result::record();
  EXPECT_EQ(r.directories, std::vector<std::string>{"C:\\{A}'~!"});
  ASSERT_EQ(r.written.size(), 1u);
  EXPECT_EQ(r.written[0].path, "C:\\{A}'~!\\N&%.TXT");
  ASSERT_EQ(r.kept.size(), 2u);
  EXPECT_EQ(r.kept[1].why, "disk-full");
  EXPECT_EQ(r.message, "Unable to write file\nThe disk was full: 18000 bytes were missing.");
  const std::string json = result::json(r, 1);
  EXPECT_TRUE(valid_json(tmp, json)) << json;
  EXPECT_NE(json.find("\"directories_made\": [\n    \"C:\\\\{A}'~!\"\n  ],"), std::string::npos)
      << json;
}

// A regular file, or the file a link leads to, is replaced whole (the link
// stays a link); a FIFO is written in place and stays a FIFO; a folder is
// refused before the run.
TEST_F(ResultFile, WhereTheDocumentGoes) {
  TempDir tmp;
  const fs::path dir = tmp.dir(kHostileName);
  const fs::path target = dir / ("target" + kHostileName + ".json");
  std::ofstream(target) << "old";
  const fs::path link = dir / "link.json";
  fs::create_symlink(target, link);
  result::open(link.string(), "diskset-install");
  ASSERT_TRUE(result::write(3));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(valid_json(tmp, slurp(target))) << slurp(target);
  EXPECT_NE(slurp(target).find("\"exit_code\": 3"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);

  const fs::path fifo = dir / ("fifo" + kHostileName);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read_back;
  std::thread reader([&] { read_back = slurp(fifo); });
  result::open(fifo.string(), "diskset-install");
  EXPECT_TRUE(result::write(0));
  reader.join();
  EXPECT_TRUE(valid_json(tmp, read_back)) << read_back;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The option takes the FIFO as it is, and refuses a folder.
  EXPECT_EQ(vm::parse_host_options({"--result", fifo.string()}).result_file, fifo.string());
  EXPECT_THROW(vm::parse_host_options({"--result", dir.string()}), vm::ProfileError);
}

}  // namespace
