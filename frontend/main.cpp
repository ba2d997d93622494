// The entry point: owns one of each table and wires them together.
#include "frontend/server.h"
#include "platform/host_services.h"

int main(int argc, char** argv) {
  using namespace comdrive;
  auto devices = MakeSerialDevices();
  auto fileSystem = MakeHostFileSystem();
  auto clock = MakeClock();
  auto console = MakeConsole();
  ChannelTable channels(*devices);
  DriveTable drives;
  FileTable files(drives, *fileSystem);
  DirListing listing(drives, *fileSystem);
  FileMaintenance maintenance(drives, *fileSystem);
  Link link(channels, drives, files, listing, maintenance, *clock);
  Server server(ServerParts{channels, drives, *fileSystem, link, *console});
  int status = server.Main(argc, argv);
  // Open files are flushed and closed before the process ends.
  files.CloseAllFiles();
  channels.CloseAllChannels();
  return status;
}
