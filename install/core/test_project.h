// The project block the script tests start with: six lines, so that the
// statements under test start on line 7.
#pragma once

#include <string>

namespace core_testing {

inline const std::string kProject =
    "@DefineProject\r\n"
    "  @Name = \"Demo\"\r\n"
    "  @Version = \"1.0\"\r\n"
    "  @OutDrive = C\r\n"
    "  @Subdir = \"\\\\DEMO\"\r\n"
    "@EndProject\r\n";

}  // namespace core_testing
