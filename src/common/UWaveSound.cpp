#include "common/UWaveSound.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

namespace {

constexpr qint64 kMaxWaveFile = 16 * 1024 * 1024;  // event sounds are short; refuse anything huge

quint16 U16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 U32(const char* p) { return qFromLittleEndian<quint32>(p); }

// One sound: owns the samples and the sink, and frees itself when the sink has drained or failed.
class TWavePlayer : public QObject {
public:
  TWavePlayer(const QAudioDevice& device, const QAudioFormat& format, const QByteArray& samples)
      : QObject(QCoreApplication::instance()), FSink(device, format, this) {
    FBuffer.setData(samples);
    FBuffer.open(QIODevice::ReadOnly);
    connect(&FSink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
      if (state == QAudio::IdleState || state == QAudio::StoppedState) {
        if (state == QAudio::IdleState) FSink.stop();
        deleteLater();
      }
    });
    FSink.start(&FBuffer);
    if (FSink.error() != QAudio::NoError) deleteLater();
  }

private:
  QBuffer FBuffer;   // the samples, read by the sink
  QAudioSink FSink;  // declared after the buffer so that it stops before the buffer goes
};

}  // namespace

bool ParseWave(const QByteArray& data, QAudioFormat& format, QByteArray& samples) {
  // RIFF header, then chunks: "fmt " (format) and "data" (samples), each id + 32-bit size, padded
  // to even sizes.
  if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") return false;
  bool haveFormat = false;
  qsizetype pos = 12;
  while (pos + 8 <= data.size()) {
    const QByteArray id = data.mid(pos, 4);
    const qint64 size = U32(data.constData() + pos + 4);
    const qsizetype body = pos + 8;
    if (size > data.size() - body) {
      // A truncated data chunk still plays what is there; anything else is broken.
      if (id != "data") return false;
    }
    const qsizetype available = qMin<qint64>(size, data.size() - body);
    if (id == "fmt ") {
      if (available < 16) return false;
      const char* p = data.constData() + body;
      quint16 tag = U16(p);
      const int channels = U16(p + 2);
      const int rate = static_cast<int>(U32(p + 4));
      const int bits = U16(p + 14);
      // WAVE_FORMAT_EXTENSIBLE keeps the real tag at the start of its sub-format GUID.
      if (tag == 0xFFFE && available >= 26) tag = U16(p + 24);
      QAudioFormat::SampleFormat sampleFormat = QAudioFormat::Unknown;
      if (tag == 1 && bits == 8) sampleFormat = QAudioFormat::UInt8;
      else if (tag == 1 && bits == 16) sampleFormat = QAudioFormat::Int16;
      else if (tag == 1 && bits == 32) sampleFormat = QAudioFormat::Int32;
      else if (tag == 3 && bits == 32) sampleFormat = QAudioFormat::Float;
      if (sampleFormat == QAudioFormat::Unknown || channels < 1 || channels > 8 || rate < 1000 || rate > 384000) {
        return false;
      }
      format.setSampleFormat(sampleFormat);
      format.setChannelCount(channels);
      format.setSampleRate(rate);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return false;
      const qsizetype frame = format.bytesPerFrame();
      samples = data.mid(body, available - available % frame);
      return !samples.isEmpty();
    }
    pos = body + available + (available & 1);
  }
  return false;
}

bool PlayWaveFile(const QString& path) {
  if (!QCoreApplication::instance()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxWaveFile) return false;
  QAudioFormat format;
  QByteArray samples;
  if (!ParseWave(file.readAll(), format, samples)) return false;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return false;
  new TWavePlayer(device, format, samples);
  return true;
}
