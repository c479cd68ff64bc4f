#pragma once

// Who the suite is: names, extensions and versions that every layer may print or write. A leaf:
// it includes nothing of the project.

#include <string>

namespace KVT {

const char* productName();           // "Lumivox"
const char* makerName();             // "Korvath"
const char* lvxAbbreviation();       // "LVX"
const char* lvxExtension();          // "lvx": scene and model files
const char* kvtExtension();          // "kvt": intermediate model files
const char* binExtension();          // "bin": the suite's binary data files
const char* binFolderName();         // "bin": the folder of the programs in the install
std::string viewerProgramName();     // product name + " Viewer"
std::string masterProgramName();     // product name + " Master"
std::string engineProgramName();     // product name + " Engine"
const char* cameraRequestAddress();  // where users send camera database requests
const char* versionText();           // "3.1.1.3788"

// Versions that project files and job files carry, and the Base64 alphabet of RFC 4648.
const std::string& projectFileVersion();  // "1.2"
const std::string& jobVersion();          // "1.2"
const std::string& base64Alphabet();

// Exit status of a program stopped by an interruption request (engine and workers alike).
constexpr int kInterruptedExitCode = 130;

// Short text that follows the product name in the banner and in the application folder name;
// empty unless the program sets it.
std::string applicationLabel();
void setApplicationLabel(const std::string& label);

}  // namespace KVT
