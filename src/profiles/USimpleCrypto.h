#pragma once
// Reversible scrambling of the passwords kept in profile files. This is obfuscation, not
// encryption: the keys below are built in, so anyone with the program can recover the text. They
// are fixed because every profile file ever written must stay readable.

#include <QByteArray>
#include <QtGlobal>

namespace QvScramble {
constexpr quint16 kPasswordKey = 0x5A3C;      // Password of a profile
constexpr quint16 kCertPasswordKey = 0x9E17;  // CertPassword of a profile
constexpr quint16 kMultiplier = 0xC1A7;       // key schedule: K := ((c + K) * M + A) mod 65536
constexpr quint16 kAddend = 0x3B59;
}  // namespace QvScramble

// Scrambles data with a running 16-bit key; two upper-case hex digits per byte.
QByteArray ScrambleToHex(const QByteArray& data, quint16 key);
// Reverses ScrambleToHex; accepts lower-case hex, ignores an odd last character and returns empty
// when any pair is not hex.
QByteArray UnscrambleFromHex(const QByteArray& text, quint16 key);
