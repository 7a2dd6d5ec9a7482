#pragma once
// The byte channel that carries SFTP: an SSH "session" channel with the "sftp" subsystem (or an
// exec of an SFTP server program), or, in tests, the pipes of a local sftp-server process.
//
// Who feeds and who drains:
//  - The channel feeds the engine: it calls the TCvSftpChannelEvents of the attached engine when
//    the channel opens, for each block of data (in order), for extended data (stderr), when the
//    peer closes it, and on a channel or tunnel error. It calls them on the thread that owns the
//    connection, from inside Pump() or from the transport's own processing.
//  - The engine drains into the channel through Send(): blocks of any length, to be sent in order.
//  - The engine never reads a socket or pipe itself. During a synchronous wait it calls its loop
//    callback; the default loop calls Pump() on the attached channel.

#include <cstddef>
#include <cstdint>
#include <string>

// Implemented by the engine; called by the channel.
class TCvSftpChannelEvents {
public:
  virtual ~TCvSftpChannelEvents() = default;
  virtual void ChannelOpened() = 0;                                                  // ready to carry SFTP
  virtual void ChannelData(const std::uint8_t* data, std::size_t size) = 0;          // protocol bytes
  virtual void ChannelExtendedData(const std::uint8_t* data, std::size_t size) = 0;  // stderr
  virtual void ChannelClosed() = 0;                                                  // the peer closed the channel
  virtual void ChannelTunnelClosed() = 0;        // the transport shut down without error
  virtual void ChannelError(int errorCode) = 0;  // channel or tunnel failure
  // The transport's flow control let queued bytes leave (QueuedBytes went down): a writer that
  // waits for room may go on. Optional for a channel to report.
  virtual void ChannelWritable() {}
};

// Implemented by the SSH transport's channel, and by test pipes and scripted servers.
class TCvSftpChannel {
public:
  virtual ~TCvSftpChannel() = default;
  // Attaches the engine's handlers (nullptr detaches). The channel keeps only the pointer.
  virtual void SetEvents(TCvSftpChannelEvents* events) = 0;
  virtual bool IsOpen() const = 0;
  // Queues bytes for the peer, in order. Raises ECorvaneError-derived errors on a dead channel.
  virtual void Send(const std::uint8_t* data, std::size_t size) = 0;
  // Closes the channel from our side; no ChannelClosed event follows.
  virtual void Close() = 0;
  // Between Hold and Release (pairs may nest) Send may keep bytes back so that several requests
  // leave together; the outermost Release sends them and may raise as Send does.
  virtual void Hold() {}
  virtual void Release() {}
  // Processes pending input once, delivering events; may block until something arrives.
  // Returns false when nothing more can arrive (closed, failed, or no pump of its own).
  virtual bool Pump() { return false; }
  // Bytes Send accepted that the transport still holds back for its flow control (the server's
  // window): a writer that keeps this small hands data over no faster than the server takes it.
  virtual std::size_t QueuedBytes() const { return 0; }
  // The server's software name from its SSH identification line; empty when unknown.
  virtual std::string ServerSoftwareName() const { return {}; }
};
