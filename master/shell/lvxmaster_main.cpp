// LVXMaster: the desktop program where users manage projects, blocks, reconstructions and
// productions.

#include "master/shell/startup.h"

int main(int argc, char** argv) { return lvx::master::runMaster(argc, argv); }
