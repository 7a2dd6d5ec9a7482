#pragma once
// Plays the event sounds: RIFF/WAVE files with PCM samples, handed to the default audio output.
//
// Qt's QSoundEffect loads samples on a thread of its own that crashes when the application object
// goes away during a load (Qt 6.4), which a sound played while the program closes can hit; the
// files are small, so they are read here and played through a QAudioSink we own.

#include <QAudioFormat>
#include <QByteArray>
#include <QString>

// Format and sample bytes of a PCM wave file (integer 8/16/32-bit or 32-bit float, any channel
// count); false when data is no such file.
bool ParseWave(const QByteArray& data, QAudioFormat& format, QByteArray& samples);

// Starts playing the file on the default output and returns; false when the file cannot be read or
// parsed, or there is no output or no application object. The player frees itself when done.
bool PlayWaveFile(const QString& path);
