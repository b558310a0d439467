// A real FTP server (Debian's pyftpdlib under /usr/bin/python3) on a free loopback port, run by
// tests/support/ftp_server.py: one user with a password, serving a temporary directory read-only,
// passive data ports on loopback, listing times in UTC. With `mlsd` false the server lacks MLSD
// and clients must read LIST.
//
//   FtpServer ftp({});
//   ftp.Write("pub/a.bin", bytes, 1700000000);
//   ... ftp://ftpuser:ftppass@127.0.0.1:ftp.Port()/pub/a.bin ...
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "support/ServerProcess.h"
#include "support/TempDir.h"

namespace ktinet::test {

class FtpServer {
 public:
  struct Options {
    std::string user = "ftpuser";
    std::string password = "ftppass";
    bool mlsd = true;
    bool endlessListing = false;  // every listing goes on for ever
  };

  explicit FtpServer(Options options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int Port() const { return FPort; }
  const std::string& User() const { return FOptions.user; }
  const std::string& Password() const { return FOptions.password; }
  // The served directory (the user's "/").
  std::string Root() const { return *FDir / "root"; }
  // Writes a file below the root (parent directories made as needed); a modification time
  // (seconds since 1970, UTC) other than 0 is stamped on it. Returns its path.
  std::string Write(const std::string& relPath, const std::string& bytes, std::time_t mtime = 0) const;
  void MakeDir(const std::string& relPath) const;
  std::string LogTail() const { return FProcess->LogTail(); }

 private:
  Options FOptions;
  std::unique_ptr<TempDir> FDir;
  int FPort = 0;
  std::unique_ptr<ServerProcess> FProcess;
};

}  // namespace ktinet::test
