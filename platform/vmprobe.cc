// vmprobe: a tiny program of the virtual machine for tests. Each argument
// is a command: "to PATH" sends what follows to a DOS file, "cwd" prints
// the current drive and directory, "dir PAT" the names found, "env NAME" a
// DOS variable, "exit N" ends with code N.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

int probe(const std::vector<std::string>& args) {
  std::unique_ptr<rt::Stream> file;
  auto out = [&]() -> rt::Stream& { return file ? *file : rt::out(); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& cmd = args[i];
    auto next = [&]() { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (cmd == "cwd") {
      const char drive = static_cast<char>('A' + dos::get_drive());
      out().printf("%c:\\%s\n", drive, dos::getcwd(0).value.c_str());
    } else if (cmd == "dir") {
      dos::FindData f;
      for (int r = dos::find_first(next(), dos::kDirectory, f); r == 0; r = dos::find_next(f)) {
        out().printf("%s\n", f.name.c_str());
      }
    } else if (cmd == "env") {
      out().printf("%s\n", rt::getenv(next()).value_or("(none)").c_str());
    } else if (cmd == "to") {
      file = rt::Stream::open(next(), "w");
    } else if (cmd == "exit") {
      rt::exit(std::atoi(next().c_str()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"vmprobe", "VMPROBE.EXE"}, probe);
}
