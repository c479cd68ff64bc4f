// Second process of the working-image tests: ensureImage of one view, then the identity of what
// it found at the target ("<inode> <modification ns>"), or "failed".
//   ensure_image_probe <source photo> <target> <width> <height>
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "reconstruction/core/view_images.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  KVT::View view;
  view.id = 1;
  view.imageName = argv[2];
  view.source.sourcePhotoPath = argv[1];
  view.source.camera.width = std::stoi(argv[3]);
  view.source.camera.height = std::stoi(argv[4]);
  // Gains make the generation decode and encode (no copy): long enough to race.
  view.source.factors = {1.0, 1.0, 1.05};
  if (!KVT::ensureImage(view)) {
    std::cout << "failed" << std::endl;
    return 1;
  }
  struct stat status {};
  if (::stat(argv[2], &status) != 0) return 3;
  std::cout << status.st_ino << " " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec
            << std::endl;
  return 0;
}
