// ExtractCloud as a process of its own, for the tests of processes sharing a pair cache.

#include "reconstruction/dense/extract_cloud.h"

int main(int argc, char** argv) { return lvx::reconstruction::ExtractCloud(argc, argv); }
