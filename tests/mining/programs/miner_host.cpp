// The program's miner start on its own, for the test that kills the program
// and looks for the miner afterwards: it starts the miner from its arguments
// (binary, pool, address, worker, power), prints the answer and waits to be
// killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/json.h"
#include "mining/miner.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const auto answer = mining::miner_start(argv[1], argv[2], argv[3], argv[4],
                                          static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)));
  const std::string line = (answer ? answer->dump() : answer.error()) + "\n";
  if (::write(1, line.data(), line.size()) < 0) return 3;
  for (;;)
    ::pause();
}
