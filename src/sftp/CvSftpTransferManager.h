#pragma once
// Pipelined READ/WRITE scheduling for one Read or Write call of the engine.
//
// The range [offset, offset + size) is cut into blocks. Up to the pipeline depth of them are
// requested at once; new requests go out only when every outstanding one has been answered (the
// pipeline works in batches), or, with the engine's ContinuousPipeline, as soon as one is
// answered (a sliding window in which outstanding requests and data held back for order together
// stay within the depth, so memory stays bounded when one request is never answered). Replies are matched to blocks by
// request id through one map. A short DATA reply shrinks its block and re-requests the rest at the right offset. For a
// streamed read (no caller memory) DATA that arrives ahead of the first remaining block is cached
// and handed out in order, so the consumer always sees a contiguous stream; FContiguous is the
// remote offset up to which data has been handed out.
//
// Who feeds and who drains: the engine offers DATA and STATUS replies (ClaimData/ClaimStatus)
// from inside its dispatch; the manager sends requests through the engine, writes into the
// caller's memory or calls OnData, and calls TCvSftpClient::FinishTransfer when no block is left.
//
// Depth growth (continuous pipeline with the engine's PipelineGrowthLimit): each request's time to
// its reply is measured. While replies come back about as fast as the quickest one so far (the
// requests do not wait in a queue anywhere, so the round trip and not the link limits the rate),
// every reply adds one request to the depth, which doubles it per round trip up to the limit; once
// replies take clearly longer the depth stays. The depth reached carries over to the next call
// on the same handle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "sftp/CvSftpClient.h"

enum TKvSftpTransferBlockState {
  bsRequested = 0,  // a request is outstanding
  bsPostponed = 1,  // waiting to be requested
  bsFinished = 2    // its data arrived early and is cached
};

struct TCvSftpTransferBlock {
  static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
  std::uint32_t FId = kNoId;  // outstanding request id
  std::int64_t FBuffer = -1;  // position in the caller's memory; -1 = streamed
  std::int64_t FOffset = 0;   // remote offset of the first byte still to move
  std::int64_t FSize = 0;     // bytes still to move
  std::string FCache;         // data received out of order (streamed reads)
  TKvSftpTransferBlockState FState = bsPostponed;
  std::chrono::steady_clock::time_point FSent;  // when its request left (depth growth)
};

class TCvSftpTransferManager : public TCvSftpTransferHook {
public:
  // For a download buffer is the caller's memory (or null: data goes to OnData); for an upload
  // it is the data to write (text uploads pass already converted data).
  TCvSftpTransferManager(TCvSftpClient& engine, TKvSftpTransferDirection direction, const TKvBytes& handle,
                         std::int64_t offset, std::uint8_t* buffer, std::int64_t size, std::int32_t chunkSize,
                         std::int32_t maxActiveCount, bool textMode);

  // Sends the next batch, or finishes when no block is left.
  void Run();

  bool ClaimData(std::uint32_t id, const std::uint8_t* data, std::size_t size) override;
  bool ClaimStatus(std::uint32_t id, std::uint32_t request, int code, const std::string& message) override;
  void Terminate(int code, const std::string& message) override;
  // A continuous upload waiting for the channel's queue to shrink goes on.
  void Writable() override;

  std::function<void(const std::uint8_t* data, std::size_t size)> FOnData;  // streamed reads
  // Streamed writes (no buffer): fills the next block's data in file order and returns the bytes
  // it gave; fewer than asked for ends the data there (nothing after it is written).
  std::function<std::size_t(std::uint8_t* data, std::size_t size)> FOnFill;
  // Upload: called once, right after the WRITE that reaches the end of the range left.
  std::function<void()> FOnLastSent;
  std::function<void(std::int64_t total, std::int64_t processed, bool& cancel)> FOnProgress;

  bool Finished() const { return FFinished; }
  bool Terminated() const { return FTerminated; }
  std::int64_t Received() const { return FReceived; }
  std::int64_t Processed() const { return FProcessed; }
  std::int64_t Contiguous() const { return FContiguous; }
  int LastError() const { return FLastError; }
  const std::string& LastComment() const { return FLastComment; }
  std::int32_t ChunkSize() const { return FChunkSize; }
  // Time source of depth growth (the steady clock); a test may replace it to decide how quick
  // replies are, and restores it with nullptr.
  static void SetGrowthClock(std::function<std::chrono::steady_clock::time_point()> clock);
  std::int32_t MaxActiveCount() const { return FMaxActiveCount; }

private:
  using TBlocks = std::list<TCvSftpTransferBlock>;
  TBlocks::iterator Take(std::uint32_t id);
  // Hands data to a block: caller memory or OnData; a short piece re-queues the rest.
  // Returns true when the block is complete (and was removed).
  bool Deliver(TBlocks::iterator block, const std::uint8_t* data, std::size_t size);
  void FlushCachedHead();
  void DropPostponed(std::int64_t fromOffset);
  void DropCachedBehind(std::int64_t offset);
  void Progress();
  void Finish();
  // Continuous pipeline: enough of the window is free to send the next requests.
  bool Refill() const;
  // The channel holds back enough already for the server's window (uploads).
  bool QueueFull() const;
  // Continuous pipeline: a reply to a request sent at `sent` came in; may deepen the pipeline.
  void Grow(std::chrono::steady_clock::time_point sent);
  // Erases a block, keeping FScan and FCachedCount right.
  TBlocks::iterator Erase(TBlocks::iterator block);

  TCvSftpClient& FEngine;                                      // sends requests, learns the outcome
  TBlocks FBlocks;                                             // blocks still to move, in offset order
  std::unordered_map<std::uint32_t, TBlocks::iterator> FById;  // outstanding requests
  TKvBytes FHandle;                                            // remote file handle
  std::int64_t FOffset;                                        // remote offset of the first byte
  std::uint8_t* FBuffer;                                       // caller's memory, or null for streamed reads
  [[maybe_unused]] std::int64_t FSize;                         // bytes to move (kept for inspection)
  std::int32_t FChunkSize;                                     // block size
  std::int32_t FActiveCount = 0;                               // requests outstanding
  std::int32_t FMaxActiveCount;                                // pipeline depth
  std::int64_t FReceived = 0;                                  // data bytes received
  std::int64_t FProcessed = 0;                                 // bytes done (received, or given up after an error)
  std::int64_t FTotal;                                         // = FSize
  std::int64_t FContiguous;                                    // streamed reads: remote offset handed out so far
  TKvSftpTransferDirection FDirection;                         // download or upload
  [[maybe_unused]] bool FTextMode;                             // text-mode handle (kept for inspection)
  int FLastError = 0;                                          // first failure code (1 = EOF)
  std::string FLastComment;                                    // its message
  bool FFinished = false;                                      // no block left, engine told
  bool FTerminated = false;                                    // the connection ended under it
  bool FContinuous;                                            // sliding window instead of batches
  std::int32_t FCachedCount = 0;                               // blocks answered out of order, data held back
  TBlocks::iterator FScan;                                     // continuous: no postponed block lies before it
  std::vector<std::uint8_t> FFill;                             // streamed writes: one block's data
  std::int32_t FGrowthLimit = 0;                               // depth may grow up to this; 0 = fixed
  std::chrono::steady_clock::duration FQuickest = std::chrono::steady_clock::duration::max();  // fastest reply
};

// Line terminator conversion for text mode. Replaces every `from` by `to` in cache + input;
// bytes at the end that could begin a terminator are kept in cache unless final is set.
std::string SftpConvertLineEnds(std::string& cache, const std::uint8_t* data, std::size_t size, const std::string& from,
                                const std::string& to, bool final);
