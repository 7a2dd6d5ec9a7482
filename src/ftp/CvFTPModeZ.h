#pragma once
// MODE Z stream codec: the zlib format (RFC 1950) over deflate with a 32 KiB window. The compressor
// flushes partially after every block so the server can inflate each block on arrival; the
// decompressor turns each received block into its plain bytes. No I/O.

#include <memory>
#include <string>

class TCvFTPDeflater {
public:
  TCvFTPDeflater();
  ~TCvFTPDeflater();
  TCvFTPDeflater(const TCvFTPDeflater&) = delete;
  TCvFTPDeflater& operator=(const TCvFTPDeflater&) = delete;

  // Starts a new stream; a level outside 1..9 compresses with 6.
  void Init(int level);
  bool Initialized() const { return FInitialized; }
  // Compressed form of one block with Z_PARTIAL_FLUSH (all of it, however large).
  std::string Compress(const std::string& block);
  // Final bytes of the stream (Z_FINISH); the stream is uninitialised afterwards.
  std::string Finish();
  // Drops the stream without producing its end.
  void Reset();

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;   // z_stream
  bool FInitialized = false;  // Init done and Finish/Reset not yet
};

class TCvFTPInflater {
public:
  TCvFTPInflater();
  ~TCvFTPInflater();
  TCvFTPInflater(const TCvFTPInflater&) = delete;
  TCvFTPInflater& operator=(const TCvFTPInflater&) = delete;

  void Init();
  bool Initialized() const { return FInitialized; }
  // Plain bytes of one received block; input after the end of the stream is ignored. Raises
  // ECvFTPSilentAbort when inflate can make no progress, ECvFTPZlibError on corrupt data.
  std::string Decompress(const std::string& block);
  bool StreamEnded() const { return FEnded; }
  void Reset();

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;   // z_stream
  bool FInitialized = false;  // Init done and Reset not yet
  bool FEnded = false;        // Z_STREAM_END seen
};
