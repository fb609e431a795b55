// Compiled as the program's own code is, sanitizers and all: asked to, it
// overflows a signed addition, which the undefined-behaviour check must stop.
//
//   ub-probe <a> <b>   prints a + b
#include <cstdio>
#include <cstdlib>

namespace {

// Not inlined, so the check's place is this function's line.
[[gnu::noinline]] int add(int a, int b) {
  return a + b;  // the checked addition
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::printf("%d\n", add(std::atoi(argv[1]), std::atoi(argv[2])));
  return 0;
}
