// The entry point: owns one of each table and wires them together.
#include "files/served/served_tree.h"
#include "frontend/server.h"
#include "platform/host_services.h"

int main(int argc, char** argv) {
  using namespace comdrive;
  HostServices host = MakeHostServices();
  ChannelTable channels(*host.devices, *host.clock);
  DriveTable drives;
  ServedTree tree(*host.files);
  FileTable files(drives, tree);
  DirListing listing(drives, tree);
  FileMaintenance maintenance(drives, tree);
  Link link(channels, drives, files, listing, maintenance, *host.clock);
  Server server(ServerParts{channels, drives, tree, link, *host.console, *host.clock});
  int status = server.Main(argc, argv);
  // Open files are flushed and closed before the process ends.
  files.CloseAllFiles();
  channels.CloseAllChannels();
  return status;
}
