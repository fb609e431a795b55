// Sablewick Desktop: the program's entry.
#include "shell/lib.h"

int main(int argc, char** argv) {
  return lib::run(argc, argv);
}
