// Listings: ListDirectory with masks, MLSD, LIST, NLST, MLST and the size of a file from a listing.
// RetrieveLines splits with the listing line splitter, so lines ending in a bare LF (and an
// unterminated last line) arrive whole.
#include "ftp/CvFTPListParser.h"
#include "ftp/CvSimpleFTPSClient.h"

namespace {

// Sends the bare command when param is empty, so "MLSD" goes out rather than "MLSD " with a
// trailing space.
std::string WithParam(const char* command, const std::string& param) {
  return param.empty() ? std::string(command) : std::string(command) + " " + param;
}

}  // namespace

// Enters Path only when it is given, lists with MLSD where the server supports MLST and LIST
// otherwise, filters the lines into Listing, and always tries to return to the previous folder
// before any error passes on.
void TCvSimpleFTPSClient::ListDirectory(const std::string& Path, std::vector<TCvFTPFileInfo>& Listing,
                                        const std::string& Mask, bool CaseSensitive, bool IncludeFiles,
                                        bool IncludeDirectories) {
  std::string previous;
  if (!Path.empty()) {
    previous = GetCurrentDir();
    Cwd(Path);
  }
  // Holds the listing's error so that the change back to the previous folder still runs before it
  // is rethrown.
  std::exception_ptr failure;
  try {
    const bool mlsd = ExtMLSTSupported();
    const TCvFileMask mask(Mask, CaseSensitive);
    std::vector<std::string> lines;
    RetrieveLines(mlsd ? "MLSD" : "LIST", false, &lines);
    const double now = CvDateTimeNow(false);  // listing times are the server's local times
    // Plain masks test only the name; expression masks also get the size and the entry's date,
    // which stands for both creation and modification time since a listing gives one date.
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
    // Out of memory passes on at once, without the attempt to return to the previous folder.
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
  // An empty Path lists the current folder; any other path is passed through Param before it is
  // sent.
  RetrieveLines(WithParam("MLSD", Path.empty() ? Path : Param(Path)), false, &lines);
  ParseListingEntries(lines, true, ResultList, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::MLSD(const std::string& Path, std::vector<std::string>& ResultList) {
  RetrieveLines(WithParam("MLSD", Path.empty() ? Path : Param(Path)), false, &ResultList);
}

void TCvSimpleFTPSClient::MLSD(const std::string& Path) {
  RetrieveLines(WithParam("MLSD", Path.empty() ? Path : Param(Path)), true, nullptr);
}

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters, std::vector<TCvFTPFileInfo>& ResultList) {
  std::vector<std::string> lines;
  RetrieveLines(WithParam("LIST", Parameters), false, &lines);
  ParseListingEntries(lines, false, ResultList, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters, std::vector<std::string>& ResultList) {
  RetrieveLines(WithParam("LIST", Parameters), false, &ResultList);
}

void TCvSimpleFTPSClient::GetFileList(const std::string& Parameters) {
  RetrieveLines(WithParam("LIST", Parameters), true, nullptr);
}

void TCvSimpleFTPSClient::GetNameList(const std::string& Parameters) {
  RetrieveLines(WithParam("NLST", Parameters), true, nullptr);
}

// Any reply other than 250 is refused by SendCmd; the result says only whether the reply's facts
// could be parsed into FileInfo.
bool TCvSimpleFTPSClient::MLST(const std::string& Path, TKvFTPFileInfo& FileInfo) {
  SendCmd("MLST " + Param(Path), {250});
  return ParseMLSTReply(FLastReply, FileInfo);
}

std::int64_t TCvSimpleFTPSClient::SizeFromListing(const std::string& AFilename) {
  // MLST returns one entry's facts in the control reply itself; without it, a LIST of the single
  // name is parsed for its size.
  if (ExtMLSTSupported()) {
    SendCmd("MLST " + Param(AFilename), {250});
    return FileSizeFromMLSTReply(FLastReply);
  }
  std::vector<std::string> lines;
  RetrieveLines("LIST " + Param(AFilename), false, &lines);
  return FileSizeFromListLines(lines, CvFTPDate::Now());
}

void TCvSimpleFTPSClient::ListCurrentFolder(std::vector<TCvFTPFileInfo>& Entries) {
  // Chooses the format the same way ListDirectory does, so both parse with the same kind of lines.
  if (ExtMLSTSupported()) MLSD("", Entries);
  else GetFileList("", Entries);
}
