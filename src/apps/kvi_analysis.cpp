// kvi_analysis: decodes and checks a .kvi image.
#include <cstdio>

int main() {
  std::fputs("kvi_analysis: not built yet\n", stderr);
  return 1;
}
