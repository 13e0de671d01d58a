#include "platform/runtime.h"
#include "tools/treedel/treedel.h"

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"treedel", "TREEDEL.EXE"}, treedel::treedel_main);
}
