#pragma once
// A one-connection FTP server on loopback whose every reply a test writes by hand, for what no
// stock server does (odd greetings, refusals, replies racing the data connection, huge replies).
// The script runs on its own thread and reads commands in order; the commands it saw form the
// transcript the test compares with the exact sequence expected.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TScriptSession {
public:
  explicit TScriptSession(int fd) : FFd(fd) {}
  ~TScriptSession();

  // Writes raw bytes on the control connection (the script adds "\r\n" itself).
  void Reply(const std::string& raw);
  // Next command line without its line end; raises std::runtime_error on close or after 20 s.
  std::string Cmd();
  // Whether a command (or part of one) has arrived and not been read yet; does not wait.
  bool CommandWaiting();
  // Cmd() and a check that it equals `expected`.
  void Expect(const std::string& expected);
  // Greeting 220, USER, PASS with 230.
  void Login();
  // QUIT answered 221.
  void Quit();
  // NOOP answered 200.
  void Noop();
  // PASV answered with a fresh passive listener.
  void Pasv();
  // A data command: `command`, the client's data connection, then "150 go".
  void ExpectTransfer(const std::string& command);
  // `type` answered 200, then Pasv().
  void TypeAndPasv(const char* type = "TYPE I");

  // Passive data: a listener on 127.0.0.1 (or ::1); returns the "227 ..." text for it.
  std::string ListenPassive(bool v6 = false);
  int PassivePort() const { return FPassivePort; }
  void AcceptData();
  // Active data: connect to the client's listener.
  void ConnectData(const std::string& host, int port);
  void SendData(const std::string& bytes);
  // Reads the data connection until the client closes it.
  std::string ReceiveData();
  void CloseData();
  // Drops the data connection with a TCP reset (SO_LINGER 0), as a server aborting a transfer does.
  void ResetData();
  // Reads the data connection for `ms` milliseconds (or until it ends) and returns the byte count.
  std::size_t DrainData(int ms);

  std::vector<std::string> Commands;  // every command line read, in order

private:
  int FFd;               // control connection
  int FListenFd = -1;    // passive listener
  int FDataFd = -1;      // data connection
  int FPassivePort = 0;  // port of the passive listener
  std::string FIn;       // control bytes not yet split into lines
};

class TScriptedFtpServer {
public:
  using TScript = std::function<void(TScriptSession&)>;
  // Listens on 127.0.0.1 (or ::1) at a port the kernel picks and serves one connection with `script`.
  explicit TScriptedFtpServer(TScript script, bool v6 = false);
  // Serves one connection after another, each with the next script (a client that reconnects).
  explicit TScriptedFtpServer(std::vector<TScript> scripts, bool v6 = false);
  ~TScriptedFtpServer();

  int Port() const { return FPort; }
  // Waits for the script to end; returns "" or the failure of the script.
  std::string Join();
  // The transcript, after Join.
  const std::vector<std::string>& Commands() const { return FCommands; }

private:
  int FListenFd = -1;
  int FPort = 0;
  std::thread FThread;
  std::string FFailure;
  std::vector<std::string> FCommands;
  bool FJoined = false;
};
