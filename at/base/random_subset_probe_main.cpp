// Prints a few subsets drawn from a fresh process's generator, one per line.
#include <cstdio>
#include <set>

#include "at/base/random_subset.h"

using namespace KVT;

int main() {
  std::set<int> subset;
  for (int draw = 0; draw < 20; ++draw) {
    KVT::drawRandomSubset(5, 1000, subset);
    for (int value : subset) std::printf("%d ", value);
    std::printf("\n");
  }
  return 0;
}
