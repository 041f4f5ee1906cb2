// The stand-in streaming host: the least that honours the agent's contract with the host program.
#include <cstdio>

int main() {
  std::puts("ombrix-host");
  return 0;
}
