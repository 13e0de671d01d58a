// Installs a fixed script's disk set whose library files are the input:
// the pieces between kSplit marks are SET1.LIB, SET2.LIB ... of the disks
// in drive A: (INSTALL.DAT on the first), each taken whole with "@File *.*" by the installation
// pass onto C:. The key script changes the disk at each request and answers the questions; a run
// bounded as fuzz_script's is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "install/console/int24.h"
#include "install/core/init.h"
#include "install/core/opendata.h"
#include "install/core/var.h"
#include "install/program/main.h"
#include "install/script/compile.h"
#include "install/transfer/copy.h"
#include "install/transfer/flushram.h"
#include "install/transfer/install.h"
#include "install/transfer/newdisk.h"
#include "install/transfer/s_openin.h"
#include "install/unpack/expand.h"
#include "platform/runtime.h"

namespace {

constexpr std::string_view kSplit = "%%DISK%%";
constexpr int kDisks = 3;
constexpr int kStatements = 200;
constexpr const char* kKeys =
    "{swap A}{Enter}{swap A}{Enter}r{Enter}a{Enter}{Esc}{Enter}{Esc}{Esc}";

std::string script() {
  std::string s =
      "@DefineProject\r\n  @Name = \"Demo\"\r\n  @Version = \"1.0\"\r\n  @OutDrive = C\r\n"
      "  @Subdir = \"\\\\DEMO\"\r\n  @Verify\r\n@EndProject\r\n";
  for (int disk = 1; disk <= kDisks; ++disk) {
    const std::string n = std::to_string(disk);
    s += "@DefineDisk\r\n  @Label = \"Disk " + n + "\"\r\n  @BeginLib SET" + n +
         ".LIB\r\n    @File *.*\r\n  @EndLib\r\n@EndDisk\r\n";
  }
  return s;
}

void put_disks(std::string_view in) {
  std::size_t at = 0;
  for (int disk = 1; disk <= kDisks; ++disk) {
    const std::size_t end = std::min(in.find(kSplit, at), in.size());
    const std::string n = std::to_string(disk);
    fuzz_support::put("disk" + n + "/DISK.ID", "Demo\r\n1.0\r\nDisk " + n + "\r\n");
    fuzz_support::put("disk" + n + "/SET" + n + ".LIB",
                      at < in.size() ? in.substr(at, end - at) : "");
    at = std::min(end + kSplit.size(), in.size());
  }
}

vm::Profile machine() {
  const auto folder = fuzz_support::fresh_folder() / "C";
  vm::Profile p;
  vm::DriveSpec a;
  a.letter = 'A';
  a.kind = vm::DriveKind::kRemovable;
  for (int disk = 1; disk <= kDisks; ++disk) {
    a.media.push_back((folder / ("disk" + std::to_string(disk))).string());
  }
  std::filesystem::create_directories(folder / "out");
  vm::DriveSpec c;
  c.letter = 'C';
  c.media = {(folder / "out").string()};
  p.drives = {a, c};
  p.current_drive = 'C';
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vm::Profile profile = machine();
  put_disks(fuzz_support::text(data, size));
  fuzz_support::put("disk1/INSTALL.DAT", script());
  fuzz_support::boot(profile, kKeys);
  rt::harderr(console::handler);
  reset_s_openin();
  reset_flushram();
  reset_copy();
  reset_newdisk();
  fuzz_support::run_installer(kStatements, [] {
    Project project;
    fuzz_support::run([&project] {
      init(project);
      const int handle = open_data(project, "A:\\INSTALL.DAT");
      get_mem();
      press_startup();
      project.flags |= kVerifyFlag;
      compile(handle, project);
      if (project.disks != nullptr) install(project);
    });
    fuzz_support::run([] { free_mem(); });  // the staging buffers, before the heap goes
  });
  return 0;
}
