/*
 * Collects the distinct upper-case extensions of a listing, then rebuilds Images and Descriptions
 * in step with Extensions, asking the icon theme and Qt's MIME database for each extension. Slot 0
 * always holds the folder entry. Callers add names first, call GetFileIconsAndDescriptions, then
 * look entries up by index into Extensions.
 */
#include "local/FileAssociationDetails.h"

#include <QFileIconProvider>
#include <QMimeDatabase>

QString TFileAssociationDetails::ExtensionOf(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(u'.');
  // Example: "a.tar.gz" has its last dot at 5, giving ".GZ"; a name without a dot gives an empty
  // string, which AddExtension then drops as blank.
  return dot < 0 ? QString() : fileName.mid(dot).toUpper();
}

void TFileAssociationDetails::AddExtension(const QString& ext) {
  const QString upper = ext.toUpper();
  // The check runs on the upper-cased form, so ".txt" and ".TXT" are stored once.
  if (upper.trimmed().isEmpty() || Extensions.contains(upper)) return;
  Extensions.append(upper);
}

void TFileAssociationDetails::AddFile(const QString& fileName) { AddExtension(ExtensionOf(fileName)); }

void TFileAssociationDetails::Clear() {
  Extensions.clear();
  Images.clear();
  Descriptions.clear();
}

QIcon TFileAssociationDetails::FolderIcon() {
  const QIcon themed = QIcon::fromTheme(QStringLiteral("folder"));
  // Falls back to the style's folder icon when the theme has none.
  return themed.isNull() ? QFileIconProvider().icon(QFileIconProvider::Folder) : themed;
}

static QMimeType MimeForExtension(const QString& ext) {
  // The name need not exist: the database decides by the extension alone.
  return QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + ext.toLower(), QMimeDatabase::MatchExtension);
}

QIcon TFileAssociationDetails::IconForExtension(const QString& ext) {
  const QMimeType mime = MimeForExtension(ext);
  QIcon icon = QIcon::fromTheme(mime.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
  if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
  return icon;
}

QString TFileAssociationDetails::DescriptionForExtension(const QString& ext) {
  const QMimeType mime = MimeForExtension(ext);
  // isDefault means the database matched nothing, so an unknown extension gets an empty
  // description rather than the generic type's comment.
  return mime.isDefault() ? QString() : mime.comment();
}

void TFileAssociationDetails::GetFileIconsAndDescriptions() {
  Images.clear();
  Descriptions.clear();
  // Removing before inserting keeps the placeholder unique at index 0 even on a second call, so
  // the three lists stay aligned.
  Extensions.removeAll(kDirPlaceholder);
  Extensions.insert(0, kDirPlaceholder);
  Images.append(FolderIcon());
  Descriptions.append(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment());
  // Starts at 1 because index 0 was filled just above.
  for (qsizetype i = 1; i < Extensions.size(); ++i) {
    Images.append(IconForExtension(Extensions[i]));
    Descriptions.append(DescriptionForExtension(Extensions[i]));
  }
}
