#pragma once

// Included once by each fuzz target that reads model files: the leaks of reads abandoned inside
// damaged streams (those of testdata/damaged_reads.supp, small and known) are no findings.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:InputStream::readArray\n"
         "leak:InputStream::readPrimitiveSet\n"
         "leak:_ctmUncompressMesh_MG1\n";
}
