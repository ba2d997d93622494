// Linux's own view of its ports, against a device tree of the test's own:
// `--ports` from sysfs ttys, udev's stable names, a holder in /proc and one
// by its lock file; the adapter's latency timer in sysfs.
#include "platform/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "frontend/port_listing.h"
#include "platform/posix/port_tuning.h"
#include "posix_testing/pty_pair.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void Link(const TempDir& root, const std::string& from, const std::string& to) {
  fs::create_directories((root.Path() / from).parent_path());
  fs::create_symlink(to, root.Path() / from);
}

TEST(PortList, PortsWithTheirDriversStableNamesAndHolders) {
  TempDir root;
  // A USB adapter, a modem-class device, a real 16550, a placeholder the
  // 8250 driver keeps for a port it did not find, a console without a device.
  root.Mkdir("sys/devices/usb1/1-1:1.0/ttyUSB0");
  Link(root, "sys/bus/usb-serial/drivers/ftdi_sio/x", "x");
  Link(root, "sys/class/tty/ttyUSB0/device", "../../../devices/usb1/1-1:1.0/ttyUSB0");
  Link(root, "sys/devices/usb1/1-1:1.0/ttyUSB0/driver", "../../../../bus/usb-serial/drivers/ftdi_sio");
  root.Mkdir("sys/devices/usb1/1-2:1.0");
  Link(root, "sys/class/tty/ttyACM0/device", "../../../devices/usb1/1-2:1.0");
  Link(root, "sys/devices/usb1/1-2:1.0/driver", "../../../bus/usb/drivers/cdc_acm");
  // Newer kernels: the port and its controller on a bus of their own below
  // the device the hardware driver runs.
  root.Mkdir("sys/devices/pnp0/00:05/00:05:0/00:05:0.0");
  Link(root, "sys/class/tty/ttyS0/device", "../../../devices/pnp0/00:05/00:05:0/00:05:0.0");
  root.Write("sys/class/tty/ttyS0/type", "4\n");
  Link(root, "sys/devices/pnp0/00:05/00:05:0/00:05:0.0/driver", "../../../../../bus/serial-base/drivers/port");
  Link(root, "sys/devices/pnp0/00:05/00:05:0/driver", "../../../../bus/serial-base/drivers/ctrl");
  Link(root, "sys/devices/pnp0/00:05/driver", "../../../bus/pnp/drivers/serial");
  root.Mkdir("sys/devices/platform/serial8250/tty/ttyS10");
  Link(root, "sys/class/tty/ttyS10/device", "../../../devices/platform/serial8250");
  root.Write("sys/class/tty/ttyS10/type", "0\n");
  root.Mkdir("sys/class/tty/tty1");
  Link(root, "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
  Link(root, "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
  Link(root, "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "../../ttyACM0");
  // A terminal program holds the adapter; a dial-out program's lock holds
  // the modem (its process number: 1, which always runs).
  Link(root, "proc/4242/fd/3", "/dev/ttyUSB0");
  root.Write("proc/4242/comm", "picocom\n");
  root.Write("run/lock/LCK..ttyACM0", "         1\n");

  std::vector<SerialPortInfo> ports = FindSerialPorts(root.Path().c_str());
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].driver, "cdc_acm");
  EXPECT_EQ(ports[0].stable, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0");
  EXPECT_EQ(ports[0].heldBy, "held by process 1 (lock file)");
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
  EXPECT_EQ(ports[1].driver, "serial");
  EXPECT_EQ(ports[1].stable, "");
  EXPECT_EQ(ports[1].heldBy, "");
  EXPECT_EQ(ports[2].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].driver, "ftdi_sio");
  EXPECT_EQ(ports[2].stable, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ports[2].heldBy, "held by picocom (process 4242)");

  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  PrintPorts(out, ports);
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  EXPECT_EQ(printed,
            "DEVICE        DRIVER    IN USE                          STABLE NAME\n"
            "/dev/ttyACM0  cdc_acm   held by process 1 (lock file)   /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0\n"
            "/dev/ttyS0    serial    free                            -\n"
            "/dev/ttyUSB0  ftdi_sio  held by picocom (process 4242)  "
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n");

  // No port with a stable name (the system keeps none): the column is left out.
  out = open_memstream(&text, &size);
  PrintPorts(out, {ports[1], SerialPortInfo{"/dev/ttyS1", "", "serial", ""}});
  std::fclose(out);
  printed.assign(text, size);
  std::free(text);
  EXPECT_EQ(printed,
            "DEVICE      DRIVER  IN USE\n"
            "/dev/ttyS0  serial  free\n"
            "/dev/ttyS1  serial  free\n");
}

// The kernel's own controls: a pseudo-terminal has no low-latency mode; the
// adapter's timer is the sysfs file of the device's number, here a tree of
// the test's own.
TEST(KernelPortTuning, TimerIsTheSysfsFileOfTheDevicesNumber) {
  testing::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  TempDir root;
  struct stat st {};
  ASSERT_EQ(fstat(pty.SlaveFd(), &st), 0);
  std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  KernelPortTuning tuning(root.Path().string());
  EXPECT_EQ(tuning.LowLatency(pty.SlaveFd()), -1);
  EXPECT_EQ(tuning.LatencyTimer(pty.SlaveFd()), -1);
  EXPECT_NE(tuning.SetLatencyTimer(pty.SlaveFd(), 1), 0);
  auto timer = root.Write("sys/dev/char/" + number + "/device/latency_timer", "16\n");
  EXPECT_EQ(tuning.LatencyTimer(pty.SlaveFd()), 16);
  EXPECT_EQ(tuning.SetLatencyTimer(pty.SlaveFd(), 1), 0);
  EXPECT_EQ(TempDir::Read(timer), "1\n");
  EXPECT_EQ(tuning.LatencyTimer(pty.SlaveFd()), 1);
}

}  // namespace
}  // namespace comdrive
