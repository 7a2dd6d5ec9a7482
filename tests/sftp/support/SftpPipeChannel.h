#pragma once
// A TCvSftpChannel over the stdin/stdout pipes of a local SFTP server process (OpenSSH's
// sftp-server), so the engine talks to a real server without SSH. Pump() waits for the server's
// output and feeds it to the engine.

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "sftp/CvSftpChannel.h"

class TSftpPipeChannel : public TCvSftpChannel {
public:
  // softwareName stands in for the SSH identification line the server would have sent.
  TSftpPipeChannel(std::string program, std::vector<std::string> args, std::string workDir, std::string softwareName);
  ~TSftpPipeChannel() override;

  // Starts the server and reports the channel as open. False when it cannot be started.
  bool Start();

  void SetEvents(TCvSftpChannelEvents* events) override { FEvents = events; }
  bool IsOpen() const override { return FOpen; }
  void Send(const std::uint8_t* data, std::size_t size) override;
  void Close() override;
  bool Pump() override;
  std::string ServerSoftwareName() const override { return FSoftwareName; }

  void KillServer();  // the server dies without a goodbye
  const std::string& Stderr() const { return FStderr; }
  std::size_t BytesSent() const { return FBytesSent; }

private:
  void Reap();

  std::string FProgram;                     // server executable
  std::vector<std::string> FArgs;           // its arguments
  std::string FWorkDir;                     // its working folder
  std::string FSoftwareName;                // reported as the server's software name
  TCvSftpChannelEvents* FEvents = nullptr;  // the attached engine
  pid_t FPid = -1;                          // server process
  int FIn = -1, FOut = -1, FErr = -1;       // its stdin (we write), stdout and stderr (we read)
  bool FOpen = false;                       // started and not closed
  std::string FStderr;                      // everything the server logged
  std::atomic<std::size_t> FBytesSent{0};   // bytes written to the server (read by other threads)
};
