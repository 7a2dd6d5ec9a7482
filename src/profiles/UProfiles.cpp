/*
 * Reads and writes a server profile as XML, driven by one table that pairs each persisted
 * property's attribute name with its kind and a pointer to the member that holds it. ToXml walks
 * the table to build a single element of attributes. ReadXml first builds a tree with
 * ParsePartially, picks the attribute or child-element layout from the root's PropFormat, then
 * walks the same table to convert each value into its member. LoadFromFile and SaveToFile wrap
 * these two with file access. The password accessors pass values through ScrambleToHex and
 * UnscrambleFromHex, with a separate key for each password.
 */
#include "profiles/UProfiles.h"

#include "profiles/USimpleCrypto.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

// One persisted property: its name, kind and the field behind it (only the member of its kind set).
struct TServerProfile::TPropDef {
  const char* Name;
  TPropKind Kind;
  QString TServerProfile::*Text;
  QByteArray TServerProfile::*Bytes;
  qint32 TServerProfile::*Integer;
  bool TServerProfile::*Boolean;
};

namespace {

using P = TServerProfile;
using K = TServerProfile::TPropKind;

// The size of the property table, and the bound of every loop over it.
constexpr int kPropCount = 19;

// An element as far as it was parsed: attributes and the text of all its descendants.
struct TXmlNode {
  QString Name;
  QXmlStreamAttributes Attributes;
  QString Text;
  std::vector<std::unique_ptr<TXmlNode>> Children;
};

// Parses as much of data as is well-formed; the first element is the root. Errors end the parse
// silently, keeping every element whose start tag was read.
std::unique_ptr<TXmlNode> ParsePartially(const QByteArray& data) {
  QXmlStreamReader reader(data);
  std::unique_ptr<TXmlNode> root;
  // The chain of elements whose end tag has not been read yet, innermost last.
  std::vector<TXmlNode*> open;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (reader.hasError()) break;
    if (token == QXmlStreamReader::StartElement) {
      auto node = std::make_unique<TXmlNode>();
      node->Name = reader.qualifiedName().toString();
      node->Attributes = reader.attributes();
      // Taken before the move, since node is empty afterwards.
      TXmlNode* raw = node.get();
      if (open.empty()) {
        if (root) break;  // a second root is not part of the document
        root = std::move(node);
      } else {
        open.back()->Children.push_back(std::move(node));
      }
      open.push_back(raw);
    } else if (token == QXmlStreamReader::EndElement) {
      if (!open.empty()) open.pop_back();
    } else if (token == QXmlStreamReader::Characters) {
      // Text goes to every open element, so each element's Text also holds its descendants' text;
      // e.g. <a>x<b>y</b></a> gives a "xy" and b "y".
      for (TXmlNode* node : open) node->Text += reader.text();
    }
  }
  return root;
}

// Only direct children are searched, names are compared without case, and the first match wins.
const TXmlNode* FirstChild(const TXmlNode& parent, const QString& name) {
  for (const auto& child : parent.Children) {
    if (child->Name.compare(name, Qt::CaseInsensitive) == 0) return child.get();
  }
  return nullptr;
}

// A decimal integer with an optional sign, in the 32-bit range.
std::optional<qint32> ParseInt32(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  // An empty string or a lone sign is not a number.
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t ch = text[i].unicode();
    if (ch < u'0' || ch > u'9') return std::nullopt;
    value = value * 10 + (ch - u'0');
    // INT_MAX + 1 is let through so that "-2147483648" can reach INT_MIN; the range check below
    // then rejects "2147483648" and "+2147483648". The early stop also keeps long digit strings
    // from overflowing the 64-bit value. Spaces or any non-ASCII digit make the whole text
    // invalid.
    if (value > qint64(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<qint32>(value);
}

// Attribute values carry the five entities. Tab, CR and LF go as character references so that
// they survive the reader's attribute normalisation and the file keeps its three lines; other
// control characters cannot appear in XML 1.0 at all and are left out.
QString EscapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (QChar ch : value) {
    switch (ch.unicode()) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'\t': out += u"&#9;"; break;
      case u'\n': out += u"&#10;"; break;
      case u'\r': out += u"&#13;"; break;
      default:
        if (ch.unicode() >= 0x20 && ch.unicode() != 0xFFFE && ch.unicode() != 0xFFFF) out += ch;
        break;
    }
  }
  return out;
}

}  // namespace

const TServerProfile::TPropDef* TServerProfile::PropDefs() {
  // Built once, on the first call; the order of the entries is the order of the attributes ToXml
  // writes.
  static const TPropDef kDefs[kPropCount] = {
      {"Name", K::Text, &P::fName, nullptr, nullptr, nullptr},
      {"Protocol", K::Integer, nullptr, nullptr, &P::fProtocol, nullptr},
      {"ServerAddr", K::Text, &P::fServerAddr, nullptr, nullptr, nullptr},
      {"ServerPort", K::Integer, nullptr, nullptr, &P::fServerPort, nullptr},
      {"Username", K::Text, &P::fUsername, nullptr, nullptr, nullptr},
      {"Password", K::Bytes, nullptr, &P::fPassword, nullptr, nullptr},
      {"Certificate", K::Text, &P::fCert, nullptr, nullptr, nullptr},
      {"CertPassword", K::Bytes, nullptr, &P::fCertPass, nullptr, nullptr},
      {"ULSpeedLimit", K::Integer, nullptr, nullptr, &P::fUpSpeed, nullptr},
      {"DLSpeedLimit", K::Integer, nullptr, nullptr, &P::fDownSpeed, nullptr},
      {"Compression", K::Boolean, nullptr, nullptr, nullptr, &P::fCompression},
      {"PassiveMode", K::Boolean, nullptr, nullptr, nullptr, &P::fPassive},
      {"UseFTPS", K::Boolean, nullptr, nullptr, nullptr, &P::fUseFTPS},
      {"Root", K::Text, &P::fRoot, nullptr, nullptr, nullptr},
      {"AuthCmd", K::Integer, nullptr, nullptr, &P::fAuthCmd, nullptr},
      {"Threads", K::Integer, nullptr, nullptr, &P::fThreads, nullptr},
      {"BufSize", K::Integer, nullptr, nullptr, &P::fBufSize, nullptr},
      {"KeepAlive", K::Integer, nullptr, nullptr, &P::fKeepAlive, nullptr},
      {"IPv6", K::Boolean, nullptr, nullptr, nullptr, &P::fIPv6},
  };
  return kDefs;
}

int TServerProfile::PropCount() { return kPropCount; }

TServerProfile::TPropInfo TServerProfile::PropInfo(int index) {
  const TPropDef& def = PropDefs()[index];
  return {def.Name, def.Kind};
}

QByteArray TServerProfile::ToXml() const {
  QString element = QStringLiteral("  <TServerProfile");
  for (int i = 0; i < kPropCount; ++i) {
    const TPropDef& def = PropDefs()[i];
    QString value;
    switch (def.Kind) {
      case K::Text:
        value = this->*def.Text;
        // Empty text and byte values are left out, while integers and booleans are always written,
        // booleans as "1" or "0".
        if (value.isEmpty()) continue;
        break;
      case K::Bytes:
        value = QString::fromUtf8(this->*def.Bytes);
        if (value.isEmpty()) continue;
        break;
      case K::Integer: value = QString::number(this->*def.Integer); break;
      case K::Boolean: value = (this->*def.Boolean) ? QStringLiteral("1") : QStringLiteral("0"); break;
    }
    element += u' ' + QLatin1String(def.Name) + QStringLiteral("=\"") + EscapeValue(value) + u'"';
  }
  element += u" />";
  return "<data PropFormat=\"attr\">\r\n" + element.toUtf8() + "\r\n</data>";
}

void TServerProfile::ReadXml(const QByteArray& data) {
  const std::unique_ptr<TXmlNode> root = ParsePartially(data);
  bool attrLayout = false;
  if (root) {
    // A missing PropFormat reads as empty and so selects the node layout, like any value other
    // than "attr".
    const QString format = root->Attributes.value(QStringLiteral("PropFormat")).toString();
    if (format.compare(u"auto", Qt::CaseInsensitive) == 0) {
      // Thrown before any property is touched.
      throw EProfileError(QStringLiteral("Auto PropFormat not allowed here."));
    }
    attrLayout = format.compare(u"attr", Qt::CaseInsensitive) == 0;
  }
  const TXmlNode* element = root ? FirstChild(*root, QStringLiteral("TServerProfile")) : nullptr;
  // With no TServerProfile element, the profile keeps all its current values.
  if (!element) return;

  for (int i = 0; i < kPropCount; ++i) {
    const TPropDef& def = PropDefs()[i];
    const QString name = QLatin1String(def.Name);
    std::optional<QString> value;
    if (attrLayout) {
      if (element->Attributes.hasAttribute(name)) {
        value = element->Attributes.value(name).toString();
      }
    } else if (const TXmlNode* child = FirstChild(*element, name)) {
      // The child's whole text, untrimmed, so surrounding whitespace reaches the conversions
      // below.
      value = child->Text;
    }

    // A property absent from the file is reset, not kept: empty text or bytes, INT_MIN for
    // integers, false for booleans.
    switch (def.Kind) {
      case K::Text: this->*def.Text = value.value_or(QString()); break;
      case K::Bytes: this->*def.Bytes = value ? value->toUtf8() : QByteArray(); break;
      case K::Integer:
        if (!value) {
          this->*def.Integer = INT_MIN;
        } else if (const std::optional<qint32> number = ParseInt32(*value)) {
          this->*def.Integer = *number;
        } else {
          throw EProfileError(QStringLiteral("Invalid integer value (%1).").arg(*value));
        }
        break;
      case K::Boolean:
        // Only these four exact spellings are accepted, case included; "True" or "yes" raises
        // EProfileError.
        if (!value || *value == u"0" || *value == u"false") {
          this->*def.Boolean = false;
        } else if (*value == u"1" || *value == u"true") {
          this->*def.Boolean = true;
        } else {
          throw EProfileError(QStringLiteral("Invalid boolean value (%1).").arg(*value));
        }
        break;
    }
  }
}

bool TServerProfile::LoadFromFile(const QString& fileName) {
  // Set before opening, so XMLFile names the file even when the load then fails.
  XMLFile = fileName;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw EProfileError(file.errorString());
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) throw EProfileError(file.errorString());
  ReadXml(data);
  // Failures raise, so a return always yields true.
  return true;
}

void TServerProfile::SaveToFile(const QString& fileName) {
  XMLFile = fileName;
  // Checked before the save file is opened.
  const bool isNew = !QFileInfo::exists(fileName);
  // Written beside the target and renamed over it, so a failed write never leaves half a profile.
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) throw EProfileError(file.errorString());
  // The file holds a password that is only obfuscated: new files are for their owner alone.
  if (isNew) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray data = ToXml();
  // A short write or a failed commit raises. An uncommitted QSaveFile is discarded when it is
  // destroyed, leaving any earlier file as it was.
  if (file.write(data) != data.size() || !file.commit()) throw EProfileError(file.errorString());
}

void TServerProfile::SaveChanges() {
  // Nothing happens while XMLFile is empty, that is, before any load or save.
  if (!XMLFile.isEmpty() && QFileInfo(XMLFile).isFile()) SaveToFile(XMLFile);
}

void TServerProfile::WritePassword(const QString& value) {
  // The text is scrambled as UTF-8. ReadPassword must use the same key, and the certificate
  // password uses its own.
  fPassword = ScrambleToHex(value.toUtf8(), QvScramble::kPasswordKey);
}

QString TServerProfile::ReadPassword() const {
  return QString::fromUtf8(UnscrambleFromHex(fPassword, QvScramble::kPasswordKey));
}

void TServerProfile::WriteCertPass(const QString& value) {
  fCertPass = ScrambleToHex(value.toUtf8(), QvScramble::kCertPasswordKey);
}

QString TServerProfile::ReadCertPass() const {
  return QString::fromUtf8(UnscrambleFromHex(fCertPass, QvScramble::kCertPasswordKey));
}
