#include "cardset/cardset.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  return rt::host_main(argc, argv, {"cardset", "CARDSET.EXE"}, cardset::cardset_main);
}
