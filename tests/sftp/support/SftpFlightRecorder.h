#pragma once
// A loopback relay that notes when each chunk of bytes passed and in which direction, so that a
// test can see on the wire how often a client waited for its server. Put it in front of a relay
// that adds the delay (qvpeers::TcpProxy): the client then sends a new "flight" of bytes only
// after a round trip whenever it waits for an answer, while bytes it sends without waiting leave
// within moments of each other. Counting the client's flights in a span of time (runs of chunks
// with no gap of half a round trip) counts the round trips it waited for in that span.
//
// Connections are taken one after another; each direction is moved by a thread of its own.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSftpFlightRecorder {
public:
  struct TChunk {
    std::chrono::steady_clock::time_point At;  // when the relay read it
    bool FromClient = false;                   // client to server, else server to client
    std::size_t Size = 0;                      // bytes in the chunk
  };

  // Listens on 127.0.0.1 at a free port; each accepted connection is relayed to 127.0.0.1:target.
  explicit TSftpFlightRecorder(int targetPort);
  ~TSftpFlightRecorder();
  TSftpFlightRecorder(const TSftpFlightRecorder&) = delete;
  TSftpFlightRecorder& operator=(const TSftpFlightRecorder&) = delete;

  int Port() const { return FPort; }  // -1 when the listener could not be made
  std::vector<TChunk> Chunks() const;

  // The client's flights between two moments: runs of client chunks in which no gap reaches gap.
  std::size_t ClientFlights(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to,
                            std::chrono::milliseconds gap) const;
  // The round trips the client waited for between two moments: its flights that an answer
  // followed, a server chunk at least gap after the flight's last chunk (a flight sent last,
  // whose answer nobody waited for, does not count).
  std::size_t RoundTrips(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to,
                         std::chrono::milliseconds gap) const;
  // The chunks between two moments as text lines: milliseconds since from, direction, bytes.
  std::string Timeline(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;

private:
  void AcceptLoop();
  void Pump(int in, int out, bool fromClient);

  int FTarget;                      // the port connections are relayed to
  int FListen = -1;                 // listening socket
  int FPort = -1;                   // its port
  bool FStop = false;               // set by the destructor; guarded by FLock
  mutable std::mutex FLock;         // guards FChunks, FSockets and FStop
  std::vector<TChunk> FChunks;      // every chunk so far, in the order read
  std::vector<int> FSockets;        // the relayed connections' sockets, closed at the end
  std::vector<std::thread> FPumps;  // one per direction per connection
  std::thread FAcceptor;
};
