#include "sessions/ULocalSearch.h"

#include "base/CvWalkDepth.h"
#include "transport/CvMask.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockItems = 512;  // matches per posted block
constexpr auto kBlockAge = std::chrono::milliseconds(50);

}  // namespace

// One posted block: the walk's events in their order.
struct TLocalSearch::TBlock {
  enum TKind { kFolder, kFile, kEmptyFolder, kSkippedFolder };
  struct TEvent {
    TKind Kind;
    QString Folder;  // with a trailing "/"
    QString Name;    // kFile: the name; kSkippedFolder: why
  };
  std::vector<TEvent> Events;
  bool Begin = false;   // first block of the search
  bool Finish = false;  // last block of the search
  // Set by the search thread as it posts the block, read first by Deliver: orders the block's
  // contents for the UI thread without relying on Qt's event queue, whose own locks the thread
  // sanitizer cannot see.
  std::atomic<bool> Sealed{false};
};

TLocalSearch::TLocalSearch(QObject* parent) : QObject(parent) {}

TLocalSearch::~TLocalSearch() {
  if (FAbort) *FAbort = true;
  Join();
}

void TLocalSearch::Join() {
  if (FThread.joinable()) FThread.join();
}

void TLocalSearch::Abort() {
  if (FAbort) *FAbort = true;
}

bool TLocalSearch::Start() {
  if (FBusy) return false;
  Join();
  FBusy = true;
  FAbort = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> locations;
  for (const QString& l : Locations)
    if (!l.isEmpty()) locations.push_back(l.toStdString());
  TCvFileMask mask;
  bool maskOk = true;
  try {
    mask = TCvFileMask(FileMask.toStdString(), false);
  } catch (const std::exception&) {
    maskOk = false;  // a mask that does not prepare matches nothing
  }
  const bool recurse = Subfolders;
  const bool reportEmpty = ReportEmptyFolders;
  auto abort = FAbort;

  FThread = std::thread([this, locations, mask, maskOk, recurse, reportEmpty, abort] {
    auto block = std::make_shared<TBlock>();
    block->Begin = true;
    auto last = std::chrono::steady_clock::now();
    auto post = [&](bool finish) {
      block->Finish = finish;
      block->Sealed.store(true, std::memory_order_release);
      // The posted call holds the block's only reference and the UI thread takes it over: the
      // block (and its share of the texts the walk still holds) is freed there, after Deliver.
      QMetaObject::invokeMethod(
          this,
          [this, b = std::move(block)]() mutable {
            const std::shared_ptr<TBlock> mine = std::move(b);
            Deliver(mine);
          },
          Qt::QueuedConnection);
      block = std::make_shared<TBlock>();
      last = std::chrono::steady_clock::now();
    };
    auto maybePost = [&] {
      if (block->Events.size() >= kBlockItems || std::chrono::steady_clock::now() - last >= kBlockAge) post(false);
    };

    // Depth first: a folder's own files (sorted by name), then its subfolders in name order.
    std::function<void(const fs::path&, int)> walk = [&](const fs::path& folder, int depth) {
      if (*abort) return;
      std::string folderText = folder.string();
      if (!folderText.ends_with('/')) folderText += '/';
      const QString qFolder = QString::fromStdString(folderText);
      std::vector<std::string> files, dirs;
      bool any = false;
      std::error_code ec;
      fs::directory_iterator it(folder, ec), end;
      if (ec) {
        // Not read at all: said so, and nothing below it is searched.
        block->Events.push_back({TBlock::kSkippedFolder, qFolder, QString::fromLocal8Bit(ec.message().c_str())});
        maybePost();
        return;
      }
      block->Events.push_back({TBlock::kFolder, qFolder, {}});
      for (; !ec && it != end; it.increment(ec)) {
        any = true;
        const std::string name = it->path().filename().string();
        std::error_code sec;
        const fs::file_status ls = it->symlink_status(sec);
        if (sec) continue;
        if (fs::is_directory(ls)) {
          dirs.push_back(name);
        } else {
          // Regular files and links to regular files are sent; links to folders, sockets and
          // devices are not.
          std::error_code tec;
          if (!fs::is_regular_file(it->status(tec)) || tec) continue;
          files.push_back(name);
        }
      }
      if (ec) {
        // Read in part: what was read is searched, and the rest is reported.
        block->Events.push_back(
            {TBlock::kSkippedFolder, qFolder,
             QStringLiteral("it could be read only in part: %1").arg(QString::fromLocal8Bit(ec.message().c_str()))});
      }
      std::sort(files.begin(), files.end());
      std::sort(dirs.begin(), dirs.end());
      if (!any && !ec && reportEmpty) block->Events.push_back({TBlock::kEmptyFolder, qFolder, {}});
      for (const std::string& f : files) {
        if (*abort) return;
        bool hit = false;
        try {
          hit = maskOk && mask.Matches(f);
        } catch (const std::exception&) {
          hit = false;
        }
        if (hit) block->Events.push_back({TBlock::kFile, qFolder, QString::fromStdString(f)});
        maybePost();
      }
      if (!recurse) return;
      for (const std::string& d : dirs) {
        if (*abort) return;
        if (depth + 1 > kCvMaxWalkDepth) {
          block->Events.push_back({TBlock::kSkippedFolder, QString::fromStdString((folder / d).string() + "/"),
                                   QStringLiteral("it lies more than %1 folders deep").arg(kCvMaxWalkDepth)});
          continue;
        }
        walk(folder / d, depth + 1);
        maybePost();
      }
    };

    for (const std::string& l : locations) {
      if (*abort) break;
      std::error_code ec;
      if (!fs::is_directory(fs::path(l), ec)) continue;
      fs::path p(l);
      // "/data/photos/" and "/data/photos" are the same folder.
      while (p.string().size() > 1 && p.string().ends_with('/'))
        p = fs::path(p.string().substr(0, p.string().size() - 1));
      walk(p, 0);
    }
    post(true);
  });
  return true;
}

void TLocalSearch::Deliver(const std::shared_ptr<TBlock>& block) {
  if (!block->Sealed.load(std::memory_order_acquire)) return;  // posted blocks are always sealed
  if (block->Begin) emit SearchBegin();
  for (const TBlock::TEvent& e : block->Events) {
    switch (e.Kind) {
      case TBlock::kFolder: emit FolderChange(e.Folder); break;
      case TBlock::kFile: emit FileMatch(e.Folder, e.Name); break;
      case TBlock::kEmptyFolder: emit FolderMatch(e.Folder); break;
      case TBlock::kSkippedFolder: emit FolderSkipped(e.Folder, e.Name); break;
    }
  }
  if (block->Finish) {
    Join();  // the last post is the thread's last act
    FBusy = false;
    emit SearchFinish();
  }
}
