// kvi_generator: compiles a Kivoscript file into a .kvi image.
#include <cstdio>

int main() {
  std::fputs("kvi_generator: not built yet\n", stderr);
  return 1;
}
