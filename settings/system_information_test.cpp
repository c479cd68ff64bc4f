/*
 * Checks the gathering of system information and the two reports made from it. A fixture writes a
 * small tree of Linux-style system files into a temporary folder, which SystemInformationGatherer
 * gets as its root. The result goes through systemReportText or systemSummaryHtml and is compared
 * with one complete string, so a change in spacing, order or labels fails a test. Other tests fill
 * a SystemInformation by hand, use an empty root, or read the real machine.
 */
#include "settings/system_information.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/system_report.h"
#include "testing/temp_dir.h"

namespace lvx::settings {
namespace {

namespace fs = std::filesystem;
using lvx::testing::writeFile;

// Creates the parent folders first, since opening a file for writing does not create them; the
// fixture can thus list its paths in any order.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  writeFile(path, text);
}

// A machine's system files: two processor packages (the second without a name), a display card
// known to the PCI list and one that is not, a root file system on a partition, board and BIOS.
class FixtureMachine : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so no test sees another's changes. The
  // single-value files end in a newline, which must not reach the reports.
  void SetUp() override {
    const fs::path& r = dir_.path();
    put(r / "etc/os-release",
        "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
        "(bookworm)\"\n");
    // Package 0 states 8 cores, and 8 is expected although only two of its processors are listed.
    // Package 1 has no such line, so its expected 2 matches its distinct core ids, 0 and 1.
    put(r / "proc/cpuinfo",
        "processor\t: 0\nphysical id\t: 0\ncore id\t: 0\ncpu family\t: 6\nmodel\t\t: 85\n"
        "model name\t: Fixture CPU <8 cores> @ 3.00GHz\nstepping\t: 7\ncpu cores\t: 8\n\n"
        "processor\t: 1\nphysical id\t: 0\ncore id\t: 1\nmodel name\t: Fixture CPU <8 cores> @ "
        "3.00GHz\ncpu cores\t: 8\n\n"
        "processor\t: 2\nphysical id\t: 1\ncore id\t: 0\n\n"
        "processor\t: 3\nphysical id\t: 1\ncore id\t: 1\n");
    // 16384000 kB / 1024 = 16000, the MB figure expected in both reports.
    put(r / "proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n");
    put(r / "proc/sys/kernel/ostype", "Linux\n");
    put(r / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    put(r / "proc/sys/kernel/arch", "x86_64\n");
    put(r / "proc/sys/kernel/hostname", "fixture-host\n");
    // The root is on sda2, so the system disk must come out as sda; the /data mount on sdb1 must
    // not be taken for it.
    put(r / "proc/self/mounts",
        "proc /proc proc rw 0 0\n/dev/sda2 / ext4 rw,relatime 0 0\n/dev/sdb1 /data ext4 rw 0 0\n");
    // One tab marks a device of the vendor above, two tabs a subsystem of that device. Vendor 1234
    // with device 5678 gives "Fixture Graphics & Co FX <5000>", whose special characters also test
    // the HTML escaping.
    put(r / "usr/share/misc/pci.ids",
        "# comment\n1234  Fixture Graphics & Co\n\t5678  FX <5000>\n\t\t1234 5678  Sub\n"
        "abcd  Other\n");
    put(r / "sys/class/drm/card0/device/vendor", "0x1234\n");
    put(r / "sys/class/drm/card0/device/device", "0x5678\n");
    // 8589934592 bytes / 1048576 = 8192, the expected RAM in MB.
    put(r / "sys/class/drm/card0/device/mem_info_vram_total", "8589934592\n");
    put(r / "sys/module/fxdrm/version", "2.1.7\n");
    fs::create_directories(r / "sys/bus/pci/drivers/fxdrm");
    fs::create_symlink("../../../../../bus/pci/drivers/fxdrm",
                       r / "sys/class/drm/card0/device/driver");
    // Vendor 9999 is not in the list, so the expected name falls back to the ids, "PCI 9999:0001".
    // With no driver or memory file, the card's other report lines are left out.
    put(r / "sys/class/drm/card1/device/vendor", "0x9999\n");
    put(r / "sys/class/drm/card1/device/device", "0x0001\n");
    // A connector and a render node lie beside the cards, yet neither may appear as an adapter.
    put(r / "sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    put(r / "sys/class/drm/renderD128/dev", "226:128\n");
    // Linux gives this size in 512-byte sectors: 976773168 * 512 = 500107862016 bytes, expected as
    // 500 GB in decimal units.
    put(r / "sys/block/sda/size", "976773168\n");
    put(r / "sys/block/sda/device/model", "FIXTURE SSD 500\n");
    put(r / "sys/block/sda/device/serial", "SN-0001\n");
    put(r / "sys/block/sda/sda2/partition", "2\n");
    fs::create_directories(r / "sys/class/block");
    // Leads from the partition's name to its folder below sda, where the model and serial number
    // are found one level up.
    fs::create_symlink("../../block/sda/sda2", r / "sys/class/block/sda2");
    const fs::path dmi = r / "sys/class/dmi/id";
    put(dmi / "board_vendor", "Fixture Boards\n");
    put(dmi / "board_name", "FB-1\n");
    put(dmi / "board_version", "1.0\n");
    put(dmi / "board_serial", "BOARD-SERIAL\n");
    put(dmi / "bios_vendor", "Fixture BIOS Inc.\n");
    put(dmi / "bios_version", "F.42\n");
    put(dmi / "bios_date", "01/02/2024\n");
    // Of these four only eth0 is expected. It is written last, after a second card with a real
    // address, so the order of creation does not explain the choice.
    put(r / "sys/class/net/lo/address", "00:00:00:00:00:00\n");
    put(r / "sys/class/net/eth1/address", "02:00:00:00:00:02\n");
    put(r / "sys/class/net/dummy0/address", "00:00:00:00:00:00\n");
    put(r / "sys/class/net/eth0/address", "02:00:00:00:00:01\n");
  }

  lvx::testing::TempDir dir_;
};

TEST_F(FixtureMachine, TheFullReportListsEverything) {
  const auto info = SystemInformationGatherer(dir_.path()).gather();
  // Stops the test here on an empty result, because the next statement dereferences it.
  ASSERT_TRUE(info);
  EXPECT_EQ(systemReportText(*info).toStdString(),
            "Host name: fixture-host\n"
            "\nNetwork cards\n"
            "    #Network card 1\n"
            "    Id: eth0 (02:00:00:00:00:01)\n"
            "\nOperating system\n"
            "    Edition: Debian GNU/Linux 12 (bookworm)\n"
            "    Type: Linux 6.1.0-18-amd64 x86_64\n"
            "    Version: 12\n"
            "\nMemory\n"
            "    OS visible memory: 16000 MB\n"
            "\nProcessors\n"
            "    #CPU0\n"
            "    Name: Fixture CPU <8 cores> @ 3.00GHz\n"
            "    Number of cores: 8\n"
            "    Revision: Family 6 Model 85 Stepping 7\n"
            "\n"
            "    #CPU1\n"
            "    Number of cores: 2\n"
            "\nDisk drives\n"
            "    #System disk\n"
            "    Model: FIXTURE SSD 500\n"
            "    Serial number: SN-0001\n"
            "    Size: 500 GB\n"
            "\nDisplay adapters\n"
            "    #card0\n"
            "    Name: Fixture Graphics & Co FX <5000>\n"
            "    Driver version: 2.1.7\n"
            "    RAM: 8192 MB\n"
            "\n"
            "    #card1\n"
            "    Name: PCI 9999:0001\n"
            "\nMotherBoard\n"
            "    Manufacturer: Fixture Boards\n"
            "    Model: FB-1\n"
            "    Version: 1.0\n"
            "    Serial number: BOARD-SERIAL\n"
            "\nBIOS\n"
            "    Manufacturer: Fixture BIOS Inc.\n"
            "    F.42\n"
            "    01/02/2024\n");
}

// The second processor has no name, so the summary shows its id, "#CPU1", and the special
// characters in names must arrive as entities.
TEST_F(FixtureMachine, TheSummaryIsEscapedRichText) {
  const auto info = SystemInformationGatherer(dir_.path()).gather();
  ASSERT_TRUE(info);
  const std::string indent = "&nbsp;&nbsp;&nbsp;&nbsp;";
  EXPECT_EQ(
      systemSummaryHtml(*info).toStdString(),
      "<p>Host name: fixture-host</p>"
      "<p><u>Operating system</u>:<p>" +
          indent + "Edition: Debian GNU/Linux 12 (bookworm)</p><p>" + indent +
          "Type: Linux 6.1.0-18-amd64 x86_64</p><p>" + indent +
          "Version: 12</p></p>"
          "<p><u>System</u>:<p>" +
          indent + "Processors: Fixture CPU &lt;8 cores&gt; @ 3.00GHz ; #CPU1</p><p>" + indent +
          "OS visible memory: 16000 MB</p></p>"
          "<p><u>Display adapters</u>:<p>" +
          indent +
          "Fixture Graphics &amp; Co FX &lt;5000&gt; - driver version 2.1.7 - 8192 MB</p><p>" +
          indent + "PCI 9999:0001</p></p>");
}

// Pins what stays when values are missing: section titles, the "Processors" and "Id" labels with
// nothing after them, and "#card0" in place of a name. Absent optional values lose their whole
// line.
TEST(SystemReports, EmptyAndMissingValues) {
  SystemInformation info;
  info.hostName = "h";
  info.displayAdapters.push_back({"card0", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(systemSummaryHtml(info).toStdString(),
            "<p>Host name: h</p><p><u>Operating system</u>:</p><p><u>System</u>:<p>"
            "&nbsp;&nbsp;&nbsp;&nbsp;Processors: </p></p><p><u>Display adapters</u>:<p>"
            "&nbsp;&nbsp;&nbsp;&nbsp;#card0</p></p>");
  EXPECT_EQ(systemReportText(info).toStdString(),
            "Host name: h\n\nNetwork cards\n    #Network card 1\n    Id: \n\nOperating system\n"
            "\nMemory\n\nProcessors\n\nDisk drives\n    #System disk\n\nDisplay adapters\n"
            "    #card0\n\nMotherBoard\n\nBIOS\n");
}

// A root without any system files must give no result at all, not a report full of blanks.
TEST(SystemReports, WithoutSystemFilesNothingIsGathered) {
  lvx::testing::TempDir empty;
  EXPECT_FALSE(SystemInformationGatherer(empty.path()).gather());
}

// Uses the default root, so the outcome depends on the machine running it; it therefore checks
// only that values exist.
TEST(SystemReports, ThisMachineHasAHostAndProcessors) {
  const auto info = SystemInformationGatherer().gather();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->hostName.empty());
  // Must be fatal, since front() on an empty vector is undefined.
  ASSERT_FALSE(info->processors.empty());
  EXPECT_TRUE(info->processors.front().name) << "no processor name in /proc/cpuinfo";
  EXPECT_TRUE(info->osVisibleMemory);
}

}  // namespace
}  // namespace lvx::settings
