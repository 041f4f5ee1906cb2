// The command-line entry: the only place that ends the process.
#include <cstdio>

int main() {
  std::puts("0.10.3");
  return 0;
}
