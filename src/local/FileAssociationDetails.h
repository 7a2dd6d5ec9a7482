#pragma once
// Icons and type descriptions of the extensions found in one folder listing. The explorer tab
// adds every listed name, calls GetFileIconsAndDescriptions once, and then finds a row's icon as
// Images[Extensions.indexOf(extension)].

#include <QIcon>
#include <QList>
#include <QStringList>

class TFileAssociationDetails {
public:
  // Placeholder at Extensions[0] for the folder icon.
  static inline const QString kDirPlaceholder = QStringLiteral("_-_DIR_-_");

  // Distinct extensions, upper case with the dot (".TXT"); after GetFileIconsAndDescriptions
  // index 0 is kDirPlaceholder.
  QStringList Extensions;
  // One icon per Extensions index: 0 the folder icon, then one per extension.
  QList<QIcon> Images;
  // One readable type description per Extensions index ("Folder", "plain text document").
  QStringList Descriptions;

  // Upper-cases ext and adds it unless blank or already present.
  void AddExtension(const QString& ext);
  // AddExtension of the file name's extension (last dot on); nothing without one.
  void AddFile(const QString& fileName);
  void Clear();
  // Builds Images and Descriptions; the files need not exist, the extension alone decides.
  void GetFileIconsAndDescriptions();

  // From the last dot on, upper case: ".GZ" for "a.tar.gz", ".BASHRC" for ".bashrc", "" for
  // "README".
  static QString ExtensionOf(const QString& fileName);
  // The icon and description the desktop gives a file with this extension.
  static QIcon IconForExtension(const QString& ext);
  static QString DescriptionForExtension(const QString& ext);
  static QIcon FolderIcon();
};
