#pragma once

namespace KVT {

// The ExtractKeys tool: detects the keypoints of every photo of an AT and writes each photo's
// keypoint file (with a colour per keypoint and the photo's size). Files that exist are kept
// unless "--force" is given; a lock file per keypoint file lets several processes share a
// keypoint folder. 0 when every photo was handled (photos that cannot be read or saved are
// reported and skipped), 1 on a refused option or input, a folder that cannot be created or a
// lock that cannot be had.
int ExtractKeys(int argc, char** argv);

}  // namespace KVT
