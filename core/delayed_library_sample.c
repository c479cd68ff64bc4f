// The shared library that the delay-load test calls: it counts its own loads, and its functions
// take arguments in every way the calling convention passes them.

#include <stdarg.h>

static int loads = 0;

__attribute__((constructor)) static void loaded(void) { ++loads; }

int lvxSampleLoads(void) { return loads; }

// Six integers in registers and two on the stack, eight doubles in registers and one on the
// stack; each weighted so that any argument out of place changes the sum.
double lvxSampleMix(int a, int b, int c, int d, int e, int f, int g, int h, double x0, double x1,
                    double x2, double x3, double x4, double x5, double x6, double x7, double x8) {
  return a + 2.0 * b + 3.0 * c + 4.0 * d + 5.0 * e + 6.0 * f + 7.0 * g + 8.0 * h + 10.0 * x0 +
         20.0 * x1 + 30.0 * x2 + 40.0 * x3 + 50.0 * x4 + 60.0 * x5 + 70.0 * x6 + 80.0 * x7 +
         90.0 * x8;
}

// A variadic call: the caller says in al how many vector registers it filled.
double lvxSampleWeighted(int count, ...) {
  va_list arguments;
  va_start(arguments, count);
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += (i + 1) * va_arg(arguments, double);
  va_end(arguments);
  return sum;
}
