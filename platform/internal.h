// Links between the parts of the virtual machine that programs do not use.
#pragma once

namespace vm::internal {

// Closes every DOS handle but the standard ones and forgets the last error.
void reset_dos();

}  // namespace vm::internal
