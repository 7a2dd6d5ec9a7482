/*
 * Scrambles bytes with a running 16-bit key into two upper-case hex digits per byte, and reads
 * them back. Each byte is XORed with the key's high byte, then NextKey advances the key from the
 * scrambled byte, so both directions step the key identically.
 */
#include "profiles/USimpleCrypto.h"

namespace {

// Both directions advance the key from the scrambled byte, so they stay in step.
quint16 NextKey(quint16 key, quint8 scrambled) {
  // The sum is widened to 32 bits and cut back to 16, which keeps the schedule modulo 65536.
  return static_cast<quint16>((static_cast<quint32>(scrambled) + key) * QvScramble::kMultiplier + QvScramble::kAddend);
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

QByteArray ScrambleToHex(const QByteArray& data, quint16 key) {
  static const char kDigits[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(data.size() * 2);
  for (char ch : data) {
    const quint8 c = static_cast<quint8>(static_cast<quint8>(ch) ^ (key >> 8));
    key = NextKey(key, c);
    out.append(kDigits[c >> 4]);
    out.append(kDigits[c & 0x0F]);
  }
  return out;
}

QByteArray UnscrambleFromHex(const QByteArray& text, quint16 key) {
  const QByteArray upper = text.toUpper();
  QByteArray out;
  out.reserve(upper.size() / 2);
  // The loop condition drops an odd last character.
  for (qsizetype i = 0; i + 1 < upper.size(); i += 2) {
    const int hi = HexValue(upper[i]);
    const int lo = HexValue(upper[i + 1]);
    // One bad pair discards everything decoded so far.
    if (hi < 0 || lo < 0) return {};
    const quint8 c = static_cast<quint8>(hi * 16 + lo);
    out.append(static_cast<char>(c ^ (key >> 8)));
    key = NextKey(key, c);
  }
  return out;
}
