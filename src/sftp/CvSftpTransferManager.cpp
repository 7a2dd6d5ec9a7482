/*
 * Moves a byte range of an open remote file with pipelined READ or WRITE requests split into
 * chunk-sized blocks, and converts line terminators for text handles. The manager keeps its blocks
 * in file order and sends postponed ones from Run. The engine passes DATA and STATUS replies to
 * ClaimData and ClaimStatus, which retire blocks and call Run again to keep the pipeline filled.
 * Reads into caller memory copy each block to its place, while streamed reads hold later blocks
 * back until those before them arrive. Read, Write and WriteStreamSync each build a manager,
 * register it for the call, run it and wait until Finish or Terminate ends it.
 */
#include "sftp/CvSftpTransferManager.h"

#include <algorithm>
#include <cstring>

namespace {
using Op = TCvSftpOperation;
}

// --- line terminator conversion ----------------------------------------------------------------

std::string SftpConvertLineEnds(std::string& cache, const std::uint8_t* data, std::size_t size, const std::string& from,
                                const std::string& to, bool final) {
  // The tail held back by the previous call goes first, so a terminator split across two chunks is
  // matched whole.
  std::string in = std::move(cache);
  cache.clear();
  if (size > 0) in.append(reinterpret_cast<const char*>(data), size);
  // With no conversion nothing is held back: the cache stays empty and the joined input is
  // returned as it is.
  if (from.empty() || from == to) return in;
  std::string out;
  out.reserve(in.size() + in.size() / 16);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t hit = in.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(in, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // Keep back a tail that could be the start of a terminator split across chunks.
  std::size_t keep = 0;
  // Example with from "\r\n" and to "\n": the non-final input "a\r\nb\r" gives "a\nb" and keeps
  // "\r"; a following chunk "\nc" then yields "\nc". Only the longest proper prefix of from that
  // ends the input is kept, and a final call keeps nothing.
  if (!final)
    for (std::size_t k = std::min(from.size() - 1, in.size() - pos); k > 0; --k)
      if (in.compare(in.size() - k, k, from, 0, k) == 0) {
        keep = k;
        break;
      }
  out.append(in, pos, in.size() - pos - keep);
  cache.assign(in, in.size() - keep, keep);
  return out;
}

// --- the manager -------------------------------------------------------------------------------

TCvSftpTransferManager::TCvSftpTransferManager(TCvSftpClient& engine, TKvSftpTransferDirection direction,
                                               const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer,
                                               std::int64_t size, std::int32_t chunkSize, std::int32_t maxActiveCount,
                                               bool textMode)
    : FEngine(engine),
      FHandle(handle),
      FOffset(offset),
      FBuffer(buffer),
      FSize(size),
      FChunkSize(chunkSize > 0 ? chunkSize : (direction == tdDownload ? 8192 : 32768)),
      FMaxActiveCount(maxActiveCount > 0 ? maxActiveCount : 1),
      FTotal(size),
      FContiguous(offset),
      FDirection(direction),
      FTextMode(textMode),
      FContinuous(engine.ContinuousPipeline && !textMode) {
  // Example: size 20000 with chunk 8192 gives blocks of 8192, 8192 and 3616 bytes. Each block's
  // FBuffer is its position in the caller buffer, or -1 when data is streamed through callbacks.
  for (std::int64_t pos = 0; pos < size; pos += FChunkSize) {
    TCvSftpTransferBlock b;
    b.FOffset = offset + pos;
    b.FSize = std::min<std::int64_t>(FChunkSize, size - pos);
    b.FBuffer = buffer ? pos : -1;
    FBlocks.push_back(std::move(b));
  }
  FScan = FBlocks.begin();
  // Depth growth applies only to the continuous pipeline. LearnedDepth returns 0 for another
  // handle or direction, so the clamp then keeps the given depth.
  if (FContinuous && engine.PipelineGrowthLimit > FMaxActiveCount) {
    FGrowthLimit = engine.PipelineGrowthLimit;
    // The next call on the same file goes on where the last one got to.
    FMaxActiveCount = std::clamp(engine.LearnedDepth(handle, direction), FMaxActiveCount, FGrowthLimit);
  }
}

namespace {
// A replaceable clock for timing replies; when it is unset, the steady clock is used.
std::function<std::chrono::steady_clock::time_point()> gGrowthClock;

std::chrono::steady_clock::time_point GrowthNow() {
  return gGrowthClock ? gGrowthClock() : std::chrono::steady_clock::now();
}
}  // namespace

void TCvSftpTransferManager::SetGrowthClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  gGrowthClock = std::move(clock);
}

// Each reply that arrives within a quarter of the quickest so far, plus 1 ms, widens the window by
// one, up to FGrowthLimit. Example: a quickest reply of 8 ms sets the bound at 11 ms, so a 12 ms
// reply leaves the depth unchanged. The depth never shrinks here.
void TCvSftpTransferManager::Grow(std::chrono::steady_clock::time_point sent) {
  if (FGrowthLimit <= FMaxActiveCount) return;
  const auto took = GrowthNow() - sent;
  FQuickest = std::min(FQuickest, took);
  // Quick enough: within a quarter of the quickest reply, plus a millisecond for the timer and
  // the scheduler. Replies that wait behind others (a full link, a busy server) take longer.
  if (took <= FQuickest + FQuickest / 4 + std::chrono::milliseconds(1)) ++FMaxActiveCount;
}

// The limit is the larger of two chunks and 512 KiB; with 32768-byte chunks that is 524288 bytes.
// With no channel, the queue never counts as full.
bool TCvSftpTransferManager::QueueFull() const {
  const TCvSftpChannel* channel = FEngine.Channel();
  return channel && channel->QueuedBytes() >= std::max<std::size_t>(2 * static_cast<std::size_t>(FChunkSize), 1u << 19);
}

// Example: at depth 64, new requests go out once outstanding plus cached blocks fall to 60 or
// fewer; at depth 8 the step is 1, so the threshold is 7.
bool TCvSftpTransferManager::Refill() const {
  // New requests leave in small bursts (a sixteenth of the depth), so a deep window is not
  // topped up with one socket write per reply.
  return FContinuous && FActiveCount + FCachedCount <= FMaxActiveCount - std::max(1, FMaxActiveCount / 16);
}

// FScan moves past a block before that block is erased, so it never refers to one that is gone. A
// finished block also leaves the cached count.
TCvSftpTransferManager::TBlocks::iterator TCvSftpTransferManager::Erase(TBlocks::iterator block) {
  if (block->FState == bsFinished) --FCachedCount;
  if (block == FScan) ++FScan;
  return FBlocks.erase(block);
}

void TCvSftpTransferManager::Run() {
  if (FFinished) return;
  if (FBlocks.empty()) {
    Finish();
    return;
  }
  // The batch leaves in one socket write.
  FEngine.HoldOutput();
  // The destructor releases the held output on every return path, including the early returns
  // inside the loop.
  struct TRelease {
    TCvSftpClient& e;
    ~TRelease() { e.ReleaseOutput(); }
  } release{FEngine};
  // Batches count the outstanding requests; the sliding window also counts the blocks held back
  // for order, and starts where no postponed block lies before.
  auto it = FContinuous ? FScan : FBlocks.begin();
  // Requested and finished blocks are skipped. The loop stops at the depth limit, and it is then
  // left at the block to start from next time.
  for (; it != FBlocks.end() && FActiveCount + (FContinuous ? FCachedCount : 0) < FMaxActiveCount; ++it) {
    if (it->FState != bsPostponed) continue;
    // A continuous upload hands data to the channel no faster than the server's window lets it
    // leave: WRITEs queued behind the window gain nothing and cost memory and copying. The
    // replies of those outstanding (there is one at least) bring the next turn.
    if (FContinuous && FDirection == tdUpload && FActiveCount > 0 && QueueFull()) break;
    std::optional<std::uint32_t> id;
    auto n = static_cast<std::uint32_t>(it->FSize);
    if (FDirection == tdDownload) {
      id = FEngine.SendReadRequest(FHandle, static_cast<std::uint64_t>(it->FOffset), n);
    } else if (FBuffer) {
      id = FEngine.SendWriteRequest(FHandle, static_cast<std::uint64_t>(it->FOffset), FBuffer + it->FBuffer, n);
    } else {
      // Streamed: the block's data is fetched now, in file order; the channel copies it.
      FFill.resize(n);
      const std::size_t got = FOnFill ? std::min<std::size_t>(FOnFill(FFill.data(), n), n) : 0;
      if (got < n) {
        // The source ended here: this block shrinks to what came, nothing behind it is sent.
        FTotal = it->FOffset + static_cast<std::int64_t>(got) - FOffset;
        n = static_cast<std::uint32_t>(got);
        it->FSize = n;
        DropPostponed(it->FOffset + 1);
        // An empty block is removed instead of sent. With nothing outstanding and no blocks left,
        // the transfer ends here; otherwise a later reply's Run ends it.
        if (n == 0) {
          Erase(it);
          if (FActiveCount == 0 && FBlocks.empty()) Finish();
          return;
        }
      }
      id = FEngine.SendWriteRequest(FHandle, static_cast<std::uint64_t>(it->FOffset), FFill.data(), n);
    }
    if (!id) {
      // The engine closed (and terminated us) or is not active: nothing more can be sent.
      if (!FTerminated && !FFinished) {
        if (FLastError == 0) {
          FLastError = SftpError::NotConnected;
          FLastComment = SftpError::NotConnectedText;
        }
        // Every postponed block goes. The transfer ends now only if no reply is awaited; otherwise
        // the outstanding replies bring the next Run.
        DropPostponed(INT64_MIN);
        if (FActiveCount == 0) {
          FBlocks.clear();
          Finish();
        }
      }
      return;
    }
    it->FId = *id;
    it->FState = bsRequested;
    // The send time is recorded only when the depth may grow, so that Grow can time the reply.
    if (FGrowthLimit > 0) it->FSent = GrowthNow();
    FById[*id] = it;
    ++FActiveCount;
    // The last-sent hook fires once, when the block reaching the end of the range has been sent.
    // It is cleared before the call so that a nested Run cannot fire it again.
    if (FOnLastSent && FDirection == tdUpload && it->FOffset + it->FSize >= FOffset + FTotal) {
      const auto last = std::move(FOnLastSent);
      FOnLastSent = nullptr;
      last();
    }
  }
  if (FContinuous) {
    // Everything before it was requested or answered; it itself may be the next one to send.
    while (FScan != it && FScan != FBlocks.end() && FScan->FState != bsPostponed) ++FScan;
  }
}

// Returns the block for a reply id and forgets the id, so a second reply with the same id finds
// nothing; an unknown id gives end().
TCvSftpTransferManager::TBlocks::iterator TCvSftpTransferManager::Take(std::uint32_t id) {
  auto f = FById.find(id);
  if (f == FById.end()) return FBlocks.end();
  auto it = f->second;
  FById.erase(f);
  it->FId = TCvSftpTransferBlock::kNoId;
  return it;
}

bool TCvSftpTransferManager::Deliver(TBlocks::iterator block, const std::uint8_t* data, std::size_t size) {
  // Data beyond the block's size is ignored.
  const std::size_t use = std::min<std::size_t>(size, static_cast<std::size_t>(block->FSize));
  if (use > 0) {
    if (FBuffer) std::memcpy(FBuffer + block->FBuffer, data, use);
    else if (FOnData) FOnData(data, use);
    // FContiguous tracks the end of the data handed on in order; it moves only for streamed reads.
    if (!FBuffer) FContiguous = block->FOffset + static_cast<std::int64_t>(use);
  }
  // Example: a block at 8192 of 8192 bytes that gets 5000 becomes a postponed block at 13192 of
  // 3192 bytes, and FScan restarts at the front so Run finds it. The result is false in that case,
  // and true once the block is complete and erased.
  if (static_cast<std::int64_t>(use) < block->FSize) {
    // Short read: the rest of the block is asked for again from where the data stopped.
    block->FOffset += static_cast<std::int64_t>(use);
    if (block->FBuffer >= 0) block->FBuffer += static_cast<std::int64_t>(use);
    block->FSize -= static_cast<std::int64_t>(use);
    if (block->FState == bsFinished) --FCachedCount;
    block->FState = bsPostponed;
    block->FCache.clear();
    FScan = FBlocks.begin();  // the rest is asked for again
    return false;
  }
  Erase(block);
  return true;
}

void TCvSftpTransferManager::FlushCachedHead() {
  // Finished blocks at the head are handed on in order. This stops at a block not yet answered, or
  // at a short one that has to be asked for again.
  while (!FBlocks.empty() && FBlocks.front().FState == bsFinished) {
    std::string cache = std::move(FBlocks.front().FCache);
    if (!Deliver(FBlocks.begin(), reinterpret_cast<const std::uint8_t*>(cache.data()), cache.size())) break;
  }
}

// An offset of INT64_MIN drops every postponed block.
void TCvSftpTransferManager::DropPostponed(std::int64_t fromOffset) {
  for (auto it = FBlocks.begin(); it != FBlocks.end();)
    if (it->FState == bsPostponed && it->FOffset >= fromOffset) it = Erase(it);
    else ++it;
}

void TCvSftpTransferManager::DropCachedBehind(std::int64_t offset) {
  for (auto it = FBlocks.begin(); it != FBlocks.end();)
    if (it->FState == bsFinished && it->FOffset > offset) it = Erase(it);
    else ++it;
}

// A cancel stops further requests and, for downloads, discards cached data. Outstanding replies
// still arrive, and once the error is set they only lower the count.
void TCvSftpTransferManager::Progress() {
  if (!FOnProgress) return;
  bool cancel = false;
  FOnProgress(FTotal, FProcessed, cancel);
  if (!cancel) return;
  DropPostponed(INT64_MIN);
  if (FDirection == tdDownload) DropCachedBehind(INT64_MIN);
  FLastError = SftpError::Cancelled;
  FLastComment = SftpError::CancelledText;
}

bool TCvSftpTransferManager::ClaimData(std::uint32_t id, const std::uint8_t* data, std::size_t size) {
  if (FFinished || FDirection != tdDownload) return false;
  auto block = Take(id);
  if (block == FBlocks.end()) return false;
  --FActiveCount;
  if (FGrowthLimit > 0) Grow(block->FSent);
  // EOF does not stop data handling, since blocks before the end of the file are still valid.
  if (FLastError != 0 && FLastError != SSH_FX_EOF) {
    // Failed or cancelled: late data is dropped, only the outstanding count matters.
    Erase(block);
  } else if (FBuffer || block == FBlocks.begin()) {
    Deliver(block, data, size);
    if (!FBuffer) FlushCachedHead();
  } else {
    block->FCache.assign(reinterpret_cast<const char*>(data),
                         std::min<std::size_t>(size, static_cast<std::size_t>(block->FSize)));
    block->FState = bsFinished;
    ++FCachedCount;
  }
  // The counts add the reply's full size as it arrived.
  FReceived += static_cast<std::int64_t>(size);
  FProcessed += static_cast<std::int64_t>(size);
  Progress();
  // With no request outstanding, Run is called anyway, which finishes the transfer once no blocks
  // remain.
  if (FActiveCount == 0 || Refill()) Run();
  return true;
}

bool TCvSftpTransferManager::ClaimStatus(std::uint32_t id, std::uint32_t request, int code,
                                         const std::string& message) {
  if (FFinished) return false;
  // Downloads accept only statuses for READ; uploads accept statuses for any other request.
  if ((FDirection == tdDownload) != (request == SftpPacket::Read)) return false;
  auto block = Take(id);
  if (block == FBlocks.end()) return false;
  --FActiveCount;
  if (FGrowthLimit > 0 && code == 0) Grow(block->FSent);
  const std::int64_t at = block->FOffset;
  // An EOF status carries no bytes, so it adds nothing to the processed count.
  if (code != SSH_FX_EOF) FProcessed += block->FSize;
  Erase(block);
  if (code != 0) {
    // The first error is kept, except that an EOF gives way to a later real error.
    if (FLastError == 0 || (FLastError == SSH_FX_EOF && code != SSH_FX_EOF)) {
      FLastError = code;
      FLastComment = message;
    }
    if (code == SSH_FX_EOF) {
      // Nothing exists past the end: only requests beyond it are pointless.
      DropPostponed(at);
    } else {
      // A real error stops all new requests. For downloads, cached blocks after the failed one are
      // discarded, while those before it can still be delivered in order.
      DropPostponed(INT64_MIN);
      if (FDirection == tdDownload) DropCachedBehind(at);
    }
  }
  // The erased block may have been the head, so cached blocks after it may now be deliverable.
  if (!FBuffer && FDirection == tdDownload) FlushCachedHead();
  Progress();
  if (FActiveCount == 0 || Refill()) Run();
  return true;
}

// Runs when the channel can take more data. It sends more only for a continuous upload with
// requests outstanding and no error, and only when the queue has room and the refill step is
// reached.
void TCvSftpTransferManager::Writable() {
  if (FFinished || FTerminated || !FContinuous || FDirection != tdUpload || FActiveCount == 0) return;
  if (FLastError == 0 && !QueueFull() && Refill()) Run();
}

// An earlier real error is kept; no error or EOF is replaced, with a zero code read as a closed
// connection. FFinished stays false, so callers test Terminated, and FinishTransfer is not called.
void TCvSftpTransferManager::Terminate(int code, const std::string& message) {
  FTerminated = true;
  if (FLastError == 0 || FLastError == SSH_FX_EOF) {
    FLastError = code != 0 ? code : SftpError::ConnectionClosed;
    FLastComment = code != 0 ? message : SftpError::ConnectionClosedText;
  }
  FById.clear();
  FBlocks.clear();
  FScan = FBlocks.end();
  FActiveCount = 0;
  FCachedCount = 0;
}

void TCvSftpTransferManager::Finish() {
  if (FFinished) return;
  FFinished = true;
  // The reached depth is stored for the next call on the same handle and direction.
  if (FGrowthLimit > 0) FEngine.SetLearnedDepth(FHandle, FDirection, FMaxActiveCount);
  // A streamed read that stopped at EOF or an error leaves cached blocks it never reached.
  FBlocks.clear();
  FScan = FBlocks.end();
  FCachedCount = 0;
  // The byte count is capped at INT32_MAX to fit the engine's 32-bit count.
  FEngine.FinishTransfer(this, FLastError, FLastComment,
                         static_cast<std::int32_t>(std::min<std::int64_t>(FReceived, INT32_MAX)));
}

// --- engine side: Read / Write -----------------------------------------------------------------

void TCvSftpClient::TransferParameters(TKvSftpTransferDirection direction, bool textMode, std::int32_t& blockSize,
                                       std::int32_t& depth) const {
  // Without automatic adjustment, the configured block size and pipeline length are used.
  // Otherwise the detected server picks them, and the first matching branch wins.
  if (direction == tdDownload) {
    if (!AutoAdjustTransferBlock) blockSize = DownloadBlockSize, depth = FPipelineLength;
    else if (FWinSSHDServer) blockSize = 16384, depth = 4;
    else if (FWSFTPServer5OrHigher || FSSHDServer || FTitanMFTServer || FModSftpServer || FChaseHPServer)
      blockSize = 16384, depth = 1;
    else blockSize = 8192, depth = 32;
  } else {
    if (!AutoAdjustTransferBlock) blockSize = UploadBlockSize, depth = FPipelineLength;
    else if (FOpenSSHServer || FWinSSHDServer) blockSize = FChaseHPServer ? 16384 : 131072, depth = 1;
    else if (FFSecureServer || FSSHDServer || FTitanMFTServer) blockSize = 32768, depth = 1;
    else if (FChaseHPServer) blockSize = 16384, depth = 1;
    else if (FModSftpServer) blockSize = 6144, depth = 1;
    else blockSize = 32768, depth = 8;
  }
  // Text handles get depth 1. Zero or negative values then fall back to depth 1 and to 8192- or
  // 32768-byte blocks.
  if (textMode) {
    if (direction == tdUpload && AutoAdjustTransferBlock) blockSize = 16384;
    depth = 1;
  }
  if (depth <= 0) depth = 1;
  if (blockSize <= 0) blockSize = direction == tdDownload ? 8192 : 32768;
}

// Only one learned depth is remembered; any other handle or direction gets 0.
std::int32_t TCvSftpClient::LearnedDepth(const TKvBytes& handle, TKvSftpTransferDirection direction) const {
  return FLearnedDepth.Handle == handle && FLearnedDepth.Direction == direction ? FLearnedDepth.Depth : 0;
}

void TCvSftpClient::SetLearnedDepth(const TKvBytes& handle, TKvSftpTransferDirection direction, std::int32_t depth) {
  FLearnedDepth = {handle, direction, depth};
}

TKvSftpTextHandleInfo* TCvSftpClient::FindTextHandleInfo(const TKvBytes& handle) {
  for (auto& t : FTextHandles)
    if (t.Handle == handle) return &t;
  return nullptr;
}

// Returns the number of bytes received, or -1. After a failure inside the transfer, FLastSyncError
// and FLastSyncComment hold the cause.
std::int32_t TCvSftpClient::Read(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer, std::int32_t size) {
  FLastReadCount = 0;
  if (!SynchronousMode) {
    ReportError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
    return -1;
  }
  FLastSyncError = 0;
  FLastSyncComment.clear();
  if (!Active()) {
    ReportError(SftpError::NotConnected, SftpError::NotConnectedText);
    return -1;
  }
  TKvSftpTextHandleInfo* text = FindTextHandleInfo(handle);
  // A non-positive size returns 0 without sending anything.
  if (size <= 0) return 0;
  std::int32_t block = 0, depth = 0;
  TransferParameters(tdDownload, text != nullptr, block, depth);
  if (!AwaitServerLimits()) return -1;  // the hook below may size blocks by them
  if (OnBlockTransferPrepared) {
    OnBlockTransferPrepared(offset, size, tdDownload, text != nullptr, block, depth);
    // Whatever the hook sets, text reads go one request at a time, and a non-positive depth
    // becomes 1.
    if (text || depth <= 0) depth = 1;
  }
  // The manager gets no caller buffer for text reads, so data arrives through FOnData to be
  // converted. Without a caller buffer, plain data goes straight to OnData.
  TCvSftpTransferManager m(*this, tdDownload, handle, offset, text ? nullptr : buffer, size, block, depth,
                           text != nullptr);
  std::string converted;  // text reads into caller memory: converted text collected here
  if (text) {
    m.FOnData = [this, text, buffer, &converted](const std::uint8_t* d, std::size_t n) {
      std::string out = SftpConvertLineEnds(text->Cache, d, n, FNewLineConvention, FLocalNewLineConvention, false);
      if (buffer) converted += out;
      else if (OnData && !out.empty()) OnData(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    };
  } else if (!buffer) {
    m.FOnData = [this](const std::uint8_t* d, std::size_t n) {
      if (OnData) OnData(d, n);
    };
  }
  m.FOnProgress = [this](std::int64_t total, std::int64_t done, bool& cancel) {
    if (OnProgress) OnProgress(total, done, cancel);
  };
  const TTransferScope scope(*this, &m);
  m.Run();
  // The wait is skipped when the manager already finished inside Run or was terminated.
  if (!m.Finished() && !m.Terminated()) WaitFor(Op::soRead);
  if (!m.Finished()) {
    // The loop gave up (or the connection ended): late replies find no manager and are dropped.
    RemoveTransfer(&m);
    FLastSyncError = m.LastError() != 0 ? m.LastError() : SftpError::ConnectionClosed;
    FLastSyncComment = m.LastError() != 0 ? m.LastComment() : SftpError::ConnectionClosedText;
    return -1;
  }
  const int code = m.LastError();
  // EOF counts as success; the count may then be below size.
  if (code != 0 && code != SSH_FX_EOF) return -1;
  // The held-back tail is flushed with final set only on a read that received no bytes, that is,
  // at the end of the text.
  if (text && m.Received() == 0 && !text->Cache.empty()) {
    // End of the text: the held-back bytes were not a terminator after all.
    std::string rest = SftpConvertLineEnds(text->Cache, nullptr, 0, FNewLineConvention, FLocalNewLineConvention, true);
    if (buffer) converted += rest;
    else if (OnData) OnData(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  }
  // At most size bytes are copied, and converted text beyond that is not. The returned count is
  // the raw bytes received, not the converted length.
  if (text && buffer) {
    // Caller memory holds at most size bytes; text reads are small (32768) so this is rare.
    const std::size_t n = std::min<std::size_t>(converted.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, converted.data(), n);
  }
  FLastSyncError = 0;
  FLastSyncComment.clear();
  FLastReadCount = static_cast<std::int32_t>(m.Received());
  return FLastReadCount;
}

std::int32_t TCvSftpClient::ReadSync(const TKvBytes& handle, std::int64_t offset, std::uint8_t* buffer,
                                     std::int32_t size) {
  // Turns the -1 of Read into an ECvSFTPError carrying the last error.
  const std::int32_t n = Read(handle, offset, buffer, size);
  if (n < 0) throw ECvSFTPError(FLastSyncError, FLastSyncComment);
  return n;
}

bool TCvSftpClient::Write(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer, std::int32_t size) {
  if (!SynchronousMode) {
    ReportError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
    return false;
  }
  FLastSyncError = 0;
  FLastSyncComment.clear();
  if (!Active()) {
    ReportError(SftpError::NotConnected, SftpError::NotConnectedText);
    return false;
  }
  TKvSftpTextHandleInfo* text = FindTextHandleInfo(handle);
  std::string converted;
  const std::uint8_t* data = buffer;
  // A negative size is treated as 0.
  std::int64_t n = size > 0 ? size : 0;
  if (text) {
    // Text writes go at the handle's own running offset, in the server's line terminator.
    converted = SftpConvertLineEnds(text->Cache, buffer, static_cast<std::size_t>(n), FLocalNewLineConvention,
                                    FNewLineConvention, false);
    data = reinterpret_cast<const std::uint8_t*>(converted.data());
    n = static_cast<std::int64_t>(converted.size());
    offset = text->RealOffset;
    // The running offset advances by the converted length, which can differ from size.
    text->RealOffset += n;
  }
  // Nothing is sent when n is zero, for example when a text write holds back all of its bytes.
  if (n == 0) return true;
  std::int32_t block = 0, depth = 0;
  TransferParameters(tdUpload, text != nullptr, block, depth);
  if (!AwaitServerLimits()) return false;
  if (OnBlockTransferPrepared) {
    OnBlockTransferPrepared(offset, n, tdUpload, text != nullptr, block, depth);
    if (text || depth <= 0) depth = 1;
  }
  // Uploads only read from this buffer; the const cast just meets the constructor's signature.
  TCvSftpTransferManager m(*this, tdUpload, handle, offset, const_cast<std::uint8_t*>(data), n, block, depth,
                           text != nullptr);
  return RunWrite(m);
}

// Shared by Write and WriteStreamSync. After a normal finish, any error goes to FLastSyncError; a
// manager that never finished is unregistered first.
bool TCvSftpClient::RunWrite(TCvSftpTransferManager& m) {
  m.FOnProgress = [this](std::int64_t total, std::int64_t done, bool& cancel) {
    if (OnProgress) OnProgress(total, done, cancel);
  };
  const TTransferScope scope(*this, &m);
  m.Run();
  if (!m.Finished() && !m.Terminated()) WaitFor(Op::soWrite);
  if (!m.Finished()) {
    RemoveTransfer(&m);
    FLastSyncError = m.LastError() != 0 ? m.LastError() : SftpError::ConnectionClosed;
    FLastSyncComment = m.LastError() != 0 ? m.LastComment() : SftpError::ConnectionClosedText;
    return false;
  }
  if (m.LastError() != 0) {
    FLastSyncError = m.LastError();
    FLastSyncComment = m.LastComment();
    return false;
  }
  return true;
}

void TCvSftpClient::WriteSync(const TKvBytes& handle, std::int64_t offset, const std::uint8_t* buffer,
                              std::int32_t size) {
  if (!Write(handle, offset, buffer, size)) throw ECvSFTPError(FLastSyncError, FLastSyncComment);
}

void TCvSftpClient::WriteStreamSync(const TKvBytes& handle, std::int64_t offset, std::int64_t size,
                                    const std::function<std::size_t(std::uint8_t*, std::size_t)>& fill,
                                    const std::function<bool()>& closeAtEnd, bool* closed) {
  if (!SynchronousMode) throw ECvSFTPError(SftpError::NotSynchronous, SftpError::NotSynchronousText);
  FLastSyncError = 0;
  FLastSyncComment.clear();
  if (!Active()) throw ECvSFTPError(SftpError::NotConnected, SftpError::NotConnectedText);
  // A non-positive size sends nothing.
  if (size <= 0) return;
  std::int32_t block = 0, depth = 0;
  TransferParameters(tdUpload, false, block, depth);
  if (!AwaitServerLimits()) throw ECvSFTPError(FLastSyncError, FLastSyncComment);
  if (OnBlockTransferPrepared) {
    OnBlockTransferPrepared(offset, size, tdUpload, false, block, depth);
    if (depth <= 0) depth = 1;
  }
  // A null buffer makes the manager pull data through FOnFill, one block at a time.
  TCvSftpTransferManager m(*this, tdUpload, handle, offset, nullptr, size, block, depth, false);
  m.FOnFill = fill;
  bool closeSent = false;
  if (closeAtEnd) {
    // Right after the last WRITE is sent, the close request follows it when closeAtEnd agrees;
    // closed is set only if that request was sent.
    m.FOnLastSent = [&] {
      if (!closeAtEnd() || !SendPipelinedClose(handle)) return;
      closeSent = true;
      if (closed) *closed = true;
    };
  }
  bool ok = RunWrite(m);
  // A pipelined close is awaited whether or not the writes succeeded, and its result decides ok.
  if (closeSent) ok = AwaitPipelinedClose(ok);
  if (!ok) throw ECvSFTPError(FLastSyncError, FLastSyncComment);
}

// Sends the bytes that text writes held back, at the handle's running offset, and throws on error.
// Nothing is sent when nothing was held back.
void TCvSftpClient::FinishTextWrite(const TKvBytes& handle) {
  TKvSftpTextHandleInfo* text = FindTextHandleInfo(handle);
  if (!text || text->Cache.empty()) return;
  std::string rest = SftpConvertLineEnds(text->Cache, nullptr, 0, FLocalNewLineConvention, FNewLineConvention, true);
  // The held-back bytes are no terminator: they go out unchanged, without another conversion.
  const std::int64_t at = text->RealOffset;
  text->RealOffset += static_cast<std::int64_t>(rest.size());
  // The tail is shorter than the terminator, so one 16384-byte block at depth 1 carries it.
  TCvSftpTransferManager m(*this, tdUpload, handle, at, reinterpret_cast<std::uint8_t*>(rest.data()),
                           static_cast<std::int64_t>(rest.size()), 16384, 1, true);
  const TTransferScope scope(*this, &m);
  m.Run();
  if (!m.Finished() && !m.Terminated()) WaitFor(Op::soWrite);
  if (!m.Finished()) RemoveTransfer(&m);
  if (m.LastError() != 0) throw ECvSFTPError(m.LastError(), m.LastComment());
}
