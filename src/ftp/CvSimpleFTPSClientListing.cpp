// Listings: ListDirectory with masks, MLSD, LIST, NLST, MLST and the size of a file from a listing.
// Lines are split by the listing line splitter, so listings whose lines end in a bare LF (and an
// unterminated last line) arrive whole.
#include "ftp/CvFTPListParser.h"
#include "ftp/CvSimpleFTPSClient.h"

namespace {

const TKvReplyCodes kPreliminary{125, 150};
const TKvReplyCodes kTransferDone{226, 250};

template <class F>
void IgnoringErrors(F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

std::string WithParam(const char* command, const std::string& param) {
  return param.empty() ? std::string(command) : std::string(command) + " " + param;
}

}  // namespace

void TCvSimpleFTPSClient::RetrieveListing(const std::string& Command, std::vector<std::string>* List) {
  PrepareDataChannel(false);
  FPlain.clear();
  FPendingReply = 0;
  try {
    SendDataCmd(Command, kPreliminary);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    if (PassiveMode && FPendingReply != 0 && Accepts(kPreliminary, FPendingReply))
      IgnoringErrors([this] { ReadReply(true); });
    IgnoringErrors([this] { EndModeZ(); });
    throw;
  }
  auto deliver = [&](const std::string& bytes) {
    std::string text = FCodec.FromRemote(bytes);
    if (List) {
      List->push_back(std::move(text));
    } else {
      if (OnTextDataLine) OnTextDataLine(*this, bytes);
      if (OnTextDataLineAsString) OnTextDataLineAsString(*this, text);
    }
  };
  try {
    if (!PassiveMode) AcceptActiveDataConnection();
    TCvListingLineSplitter splitter;
    std::string line;
    for (;;) {
      std::string block = ReadDataBlock(static_cast<std::size_t>(FBufferSize));
      if (block.empty()) break;
      splitter.Append(block);
      while (splitter.TakeLine(line)) deliver(line);
    }
    if (splitter.TakeRest(line)) deliver(line);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A broken listing still ends with the server's final reply, checked below.
  }
  IgnoringErrors([this] { EndModeZ(); });
  CloseDataConnection();
  int final = FPendingReply != 0 ? FPendingReply : ReadReply(true);
  FPendingReply = 0;
  if (!Accepts(kTransferDone, final)) throw ECvFTPSUnacceptedReplyError(cvftpmsg::kUnacceptedReply, final);
}

void TCvSimpleFTPSClient::ListDirectory(const std::string& Path, std::vector<TCvFTPFileInfo>& Listing,
                                        const std::string& Mask, bool CaseSensitive, bool IncludeFiles,
                                        bool IncludeDirectories) {
  std::string previous;
  if (!Path.empty()) {
    previous = GetCurrentDir();
    Cwd(Path);
  }
  std::exception_ptr failure;
  try {
    const bool mlsd = ExtMLSTSupported();
    const TCvFileMask mask(Mask, CaseSensitive);
    std::vector<std::string> lines;
    RetrieveListing(mlsd ? "MLSD" : "LIST", &lines);
    const double now = CvDateTimeNow(false);  // listing times are the server's local times
    TKvEntryFilter filter = [&mask, now](const TKvFTPFileInfo& e) {
      if (mask.Kind() != TKvMaskKind::mkExpression) return mask.Matches(e.FileName);
      TKvFileFacts facts;
      facts.FileSize = e.FileSize;
      facts.FileCTime = e.FileDate;
      facts.FileMTime = e.FileDate;
      facts.CurrentTime = now;
      return mask.Matches(e.FileName, facts);
    };
    FilterListingEntries(lines, mlsd, Listing, filter, IncludeFiles, IncludeDirectories, CvFTPDate::Now());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!Path.empty()) {
    try {
      Cwd(previous);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      if (!failure) throw;  // the listing's own error wins
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TCvSimpleFTPSClient::MLSD(const std::string& Path, std::vector<TCvFTPFileInfo>& ResultList) {
  std::vector<std::string> lines;
  RetrieveListing(WithParam("MLSD", Path.empty() ? Path : Param(Path)), &lines);
  ParseListingEntries(lines, true, ResultList, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::MLSD(const std::string& Path, std::vector<std::string>& ResultList) {
  RetrieveListing(WithParam("MLSD", Path.empty() ? Path : Param(Path)), &ResultList);
}

void TCvSimpleFTPSClient::MLSD(const std::string& Path) { RetrieveListing(WithParam("MLSD", Path.empty() ? Path : Param(Path)), nullptr); }

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters, std::vector<TCvFTPFileInfo>& ResultList) {
  std::vector<std::string> lines;
  RetrieveListing(WithParam("LIST", Parameters), &lines);
  ParseListingEntries(lines, false, ResultList, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters, std::vector<std::string>& ResultList) {
  RetrieveListing(WithParam("LIST", Parameters), &ResultList);
}

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters) {
  RetrieveListing(WithParam("LIST", Parameters), nullptr);
}

void TCvSimpleFTPSClient::GetNameList(const std::string& Parameters) {
  RetrieveListing(WithParam("NLST", Parameters), nullptr);
}

bool TCvSimpleFTPSClient::MLST(const std::string& Path, TKvFTPFileInfo& FileInfo) {
  SendCmd("MLST " + Param(Path), {250});
  return ParseMLSTReply(FLastReply, FileInfo);
}

std::int64_t TCvSimpleFTPSClient::SizeFromListing(const std::string& AFilename) {
  if (ExtMLSTSupported()) {
    SendCmd("MLST " + Param(AFilename), {250});
    return FileSizeFromMLSTReply(FLastReply);
  }
  std::vector<std::string> lines;
  RetrieveListing("LIST " + Param(AFilename), &lines);
  return FileSizeFromListLines(lines, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::ListCurrentFolder(std::vector<TCvFTPFileInfo>& Entries) {
  if (ExtMLSTSupported())
    MLSD("", Entries);
  else
    GetFileList("", Entries);
}
