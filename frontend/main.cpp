// The entry point: owns one of each table and wires them together.
#include "drives/drive_table.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "files/served/served_tree.h"
#include "frontend/server.h"
#include "platform/host_services.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace comdrive;
  HostServices host = MakeHostServices();
  ChannelTable channels(*host.devices, *host.clock);
  DriveTable drives;
  ServedTree tree(*host.files, *host.clock);
  FileTable files(tree);
  DirListing listing(drives, tree);
  FileMaintenance maintenance(tree);
  Link link(channels, drives, files, listing, maintenance, *host.clock);
  Server server(ServerParts{channels, drives, tree, link, *host.console, *host.clock});
  std::vector<std::string> args = ProgramArguments(argc, argv);
  std::vector<char*> words;
  for (std::string& a : args) words.push_back(a.data());
  words.push_back(nullptr);
  int status = server.Main(argc, words.data());
  // Open files are flushed and closed before the process ends.
  files.CloseAllFiles();
  channels.CloseAllChannels();
  return status;
}
