#pragma once

// What the trampolines of a delay-loaded shared library call (lvx_delay_load in cmake/lvx.cmake):
// a program linked that way loads the library at the first call into one of its functions, not
// at start, which spares its start-up the library's dependencies and relocations.

extern "C" {

// One delay-loaded library, as the generated assembly lays it out.
struct LvxDelayedLibrary {
  const char* soname;
  void* handle;  // null until loaded
};

// One function's slot: where its trampoline jumps, and its name.
struct LvxDelayedSlot {
  void* address;  // the resolving stub until resolved
  const char* name;
};

// Loads `library` if it is not yet (with its symbols global, as at start), stores the address of
// the slot's function in the slot and returns it. When the library or the function cannot be
// found, it prints the reason and ends the process with the loader's own exit code (127): a
// program that cannot start its library is as broken as one that cannot start.
void* lvxResolveDelayed(LvxDelayedLibrary* library, LvxDelayedSlot* slot);
}
